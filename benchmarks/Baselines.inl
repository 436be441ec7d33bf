// Template part of Baselines.h.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>

template <class FN>
long GetlineParse(const std::string& strPath, FN&& fnItem)
{
    std::ifstream in(strPath, std::ios::binary);
    if (!in)
        return -1;
    std::string strLine;
    std::vector<std::string> fields;
    long nItems = 0;
    while (std::getline(in, strLine)) {
        if (!strLine.empty() && strLine.back() == '\r')
            strLine.pop_back();
        size_t nComment = strLine.find(';');
        if (nComment != std::string::npos)
            strLine.resize(nComment);
        SplitLine(strLine.data(), strLine.size(), fields);
        if (fields.empty())
            continue;
        if (fields.size() != 4 || fields[0] != "ITEM")
            return -1;
        ITEM item = ITEM();
        item.nId = static_cast<int32_t>(std::strtol(fields[1].c_str(), nullptr, 0));
        size_t nName = std::min(fields[2].size(), sizeof item.szName - 1);
        std::memcpy(item.szName, fields[2].data(), nName);
        item.dValue = std::strtod(fields[3].c_str(), nullptr);
        ++nItems;
        if (!fnItem(item))
            break;
    }
    return nItems;
}
