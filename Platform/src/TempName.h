// Names for the temporaries of a write: a prefix followed by random letters and digits, made
// afresh while a name is taken. The same on every system.
#ifndef PLATFORM_SRC_TEMPNAME_H
#define PLATFORM_SRC_TEMPNAME_H

#include <cerrno>
#include <cstddef>
#include <random>
#include <string>

namespace os {

// Letters and digits a temporary's name adds to its prefix. Lower case only, so that names stay
// distinct where the file system compares them without case.
const size_t TEMP_SUFFIX_LEN = 8;

// Whether strName is strPrefix followed by a suffix that WithRandomName makes.
inline bool IsTempName(const std::string& strName, const std::string& strPrefix)
{
    if (strName.size() != strPrefix.size() + TEMP_SUFFIX_LEN || strName.compare(0, strPrefix.size(), strPrefix) != 0)
        return false;
    for (size_t i = strPrefix.size(); i < strName.size(); ++i) {
        const char ch = strName[i];
        if (!((ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9')))
            return false;
    }
    return true;
}

// Calls fnMake(name), which returns 0 or an errno, on unpredictable names made of strPrefix and
// a random suffix while it answers EEXIST, up to a hundred times. rName is the name that fnMake
// took (empty on failure); the result is fnMake's last.
template <typename FN>
int WithRandomName(const std::string& strPrefix, std::string& rName, FN fnMake)
{
    static const char ALPHABET[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    const int MAX_TRIES = 100;
    rName.clear();
    std::random_device rng;
    std::uniform_int_distribution<size_t> pick(0, sizeof ALPHABET - 2);
    int nErr = EEXIST;
    for (int nTry = 0; nTry < MAX_TRIES && nErr == EEXIST; ++nTry) {
        std::string strName = strPrefix;
        for (size_t i = 0; i < TEMP_SUFFIX_LEN; ++i)
            strName += ALPHABET[pick(rng)];
        nErr = fnMake(strName);
        if (nErr == 0)
            rName = strName;
    }
    return nErr;
}

}  // namespace os

#endif
