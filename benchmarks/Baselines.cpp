// The hand-written baselines.
#include "Baselines.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace {
// Takes only spaces and tabs, so a CR left at the end of a line would stay in its field.
bool IsBlank(char ch) { return ch == ' ' || ch == '\t'; }
}  // namespace

// Example: the line ITEM,7,"a,b",1.5, gives the four fields ITEM, 7, a,b and 1.5. After the last
// comma i equals nLength and the loop ends without a fifth field. Two commas in a row give an
// empty field.
void SplitLine(const char* pch, size_t nLength, std::vector<std::string>& fields)
{
    fields.clear();
    size_t i = 0;
    while (i < nLength) {
        while (i < nLength && IsBlank(pch[i]))
            ++i;
        if (i >= nLength)
            break;
        const char* pComma;
        if (pch[i] == '"') {
            const char* pQuote = static_cast<const char*>(std::memchr(pch + i + 1, '"', nLength - i - 1));
            if (!pQuote) {
                fields.emplace_back(pch + i + 1, nLength - i - 1);
                break;
            }
            fields.emplace_back(pch + i + 1, static_cast<size_t>(pQuote - pch) - i - 1);
            // The search starts at the closing quote, so commas inside the quotes do not split,
            // and text between that quote and the next comma is dropped.
            pComma = static_cast<const char*>(std::memchr(pQuote, ',', static_cast<size_t>(pch + nLength - pQuote)));
        } else {
            pComma = static_cast<const char*>(std::memchr(pch + i, ',', nLength - i));
            size_t nEnd = pComma ? static_cast<size_t>(pComma - pch) : nLength;
            while (nEnd > i && IsBlank(pch[nEnd - 1]))
                --nEnd;
            fields.emplace_back(pch + i, nEnd - i);
        }
        if (!pComma)
            break;
        i = static_cast<size_t>(pComma - pch) + 1;
    }
}

long GetlineLoad(const std::string& strPath, std::vector<ITEM>& items)
{
    return GetlineParse(strPath, [&items](const ITEM& item) {
        items.push_back(item);
        return true;
    });
}

bool FprintfStore(const std::string& strPath, const std::vector<ITEM>& items, bool bDurable)
{
    std::string strTemp = bDurable ? strPath + ".tmp" : strPath;
    FILE* pFile = std::fopen(strTemp.c_str(), "wb");
    if (!pFile)
        return false;
    // The header's LF goes out as CR LF, as the text-mode writer stores it.
    std::string strHeader = ITEM_HEADER;
    // Each insert moves the LF to nPos + 1, so stepping by 2 passes it; a smaller step would find
    // the same LF again without end.
    for (size_t nPos = 0; (nPos = strHeader.find('\n', nPos)) != std::string::npos; nPos += 2)
        strHeader.insert(nPos, 1, '\r');
    bool bOk = std::fputs(strHeader.c_str(), pFile) >= 0;
    for (const ITEM& item : items)
        bOk = std::fprintf(pFile, "ITEM,%d,\"%s\",%.12g,\r\n", item.nId, item.szName, item.dValue) > 0 && bOk;
    // The stdio buffer must reach the kernel before fsync, which syncs only what the kernel has.
    bOk = std::fflush(pFile) == 0 && bOk;
    if (bDurable)
        bOk = fsync(fileno(pFile)) == 0 && bOk;
    bOk = std::fclose(pFile) == 0 && bOk;
    if (bDurable && bOk) {
        bOk = std::rename(strTemp.c_str(), strPath.c_str()) == 0;
        size_t nSlash = strPath.rfind('/');
        // "/a.txt" gives "/", "d/a.txt" gives "d" and "a.txt" gives ".".
        std::string strDir = nSlash == std::string::npos ? "." : strPath.substr(0, std::max<size_t>(nSlash, 1));
        int fd = open(strDir.c_str(), O_RDONLY | O_DIRECTORY);
        if (fd >= 0) {
            bOk = fsync(fd) == 0 && bOk;
            close(fd);
        }
    }
    return bOk;
}
