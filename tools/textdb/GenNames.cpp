// textdb gen: the C++ names of one header, each claimed in its scope, from the schema's names.
#include "GenWriter.h"

#include "Text.h"

#include <map>
#include <set>

namespace textdb {
namespace gencode {

namespace {

// First words of the macros and types that the two library headers and the C headers they bring
// define in upper case (INT32_MAX, SEEK_SET, MEMODB_INT, TDBERR_MISSING, PLATFORM_API): a base
// name beginning with one of them could make a struct name or the include guard collide.
const char* const s_arrReservedPrefixes[] = {
    "BIG",   "BYTE",     "EXIT",    "FD",     "FILENAME", "FOPEN",   "INT",     "INT8",     "INT16",      "INT32",
    "INT64", "INTMAX",   "INTPTR",  "LC",     "LITTLE",   "MB",      "MEMODB",  "MEMOSORT", "ORVSUPPORT", "ORVTEXTDB",
    "PDP",   "PLATFORM", "PTRDIFF", "RAND",   "RENAME",   "RUNTIME", "SEEK",    "SIG",      "SIZE",       "TDBERR",
    "TMP",   "UINT",     "UINT8",   "UINT16", "UINT32",   "UINT64",  "UINTMAX", "UINTPTR",  "WCHAR",      "WINT",
};

// Class names of the library that C<Base>Db could take.
const char* const s_arrLibraryClasses[] = {"CTextDb", "CMemoDb"};

}  // namespace

bool CGenerator::Claim(std::set<std::string>& setScope, const std::string& strId, int nLine, const std::string& strWhat)
{
    if (setScope.insert(strId).second)
        return true;
    return Fail(nLine, strWhat + " gives the C++ name " + strId + ", which another name of the schema gives too");
}

bool CGenerator::Name(const std::string& strName, const std::string& strSource)
{
    m_strSource = strSource;
    m_strBase = Camel(strName);
    m_strUpper = Upper(strName);
    if (m_strBase.empty() || !IsUpper(m_strBase[0]))
        return Fail(0, "the name '" + Printable(strName) +
                           "' gives no C++ name: it needs a letter first (choose one with --name)");
    const std::string strFirstWord = m_strUpper.substr(0, m_strUpper.find('_'));
    for (const char* pszPrefix : s_arrReservedPrefixes)
        if (strFirstWord == pszPrefix)
            return Fail(0, "the name '" + Printable(strName) + "' would give names beginning with " + pszPrefix +
                               "_, as the library's or the C library's own do (choose another with --name)");
    m_strClass = "C" + m_strBase + "Db";
    for (const char* pszClass : s_arrLibraryClasses)
        if (m_strClass == pszClass)
            return Fail(0, "the name '" + Printable(strName) + "' gives the database class " + m_strClass +
                               ", a class of the library (choose another with --name)");
    m_strGuard = m_strUpper + "_DB_H";

    std::set<std::string> setGlobal{m_strClass, m_strGuard}, setTypes;
    for (size_t nType = 0; nType < m_Schema.arrTypes.size(); ++nType)
        if (!NameType(static_cast<int>(nType), setGlobal, setTypes))
            return false;
    return true;
}

bool CGenerator::NameType(int nType, std::set<std::string>& setGlobal, std::set<std::string>& setTypes)
{
    const SCHEMA_TYPE& type = m_Schema.arrTypes[static_cast<size_t>(nType)];
    // The name that the tool's messages and -t use, so that TYPE_X is the type -t X picks.
    const std::string strTypeName = m_Schema.TypeName(nType);
    const std::string strWhat = "the type '" + Printable(strTypeName) + "'";
    GEN_TYPE gen;
    gen.pType = &type;
    gen.strName = strTypeName;
    gen.strCamel = Camel(strTypeName);
    if (gen.strCamel.empty())
        return Fail(type.nLine, strWhat + " gives no C++ name: it holds no ASCII letter or digit");
    gen.strStruct = m_strUpper + "_" + Upper(strTypeName);
    gen.strTable = "g_arr" + m_strBase + gen.strCamel + "Fields";
    gen.strClass = "C" + m_strBase + gen.strCamel + "Def";
    gen.strMember = "m_" + gen.strCamel + "Def";
    gen.strEnum = "TYPE_" + Upper(strTypeName);
    if (!Claim(setGlobal, gen.strStruct, type.nLine, strWhat) || !Claim(setGlobal, gen.strClass, type.nLine, strWhat) ||
        !Claim(setTypes, gen.strEnum, type.nLine, strWhat))
        return false;
    setGlobal.insert(gen.strTable);  // unique when the class name is

    std::set<std::string> setMembers, setEnums;
    std::map<std::string, int> mapNextCopy;  // per C++ name, the next copy number to try
    int nOffset = 0, nAlign = 1, nOffset4 = 0, nAlign4 = 1;
    for (const SCHEMA_FIELD& field : type.arrFields) {
        GEN_FIELD genField;
        genField.pField = &field;
        // Field names are mended as schema mends a heading: a name with no letter or digit is
        // F<n>, one that another field's gives too is numbered _2, _3, ...
        std::string strCamel = Camel(field.strName);
        std::string strUpper = Upper(field.strName);
        if (strCamel.empty()) {
            strCamel = "F" + std::to_string(gen.arrFields.size() + 1);
            strUpper = strCamel;
        }
        const char* pszMark = field.nType == MEMODB_INT ? "n" : field.nType == MEMODB_DOUBLE ? "d" : "sz";
        genField.strMember = pszMark + strCamel;
        genField.strEnum = "FIELD_" + strUpper;
        if (setMembers.count(genField.strMember) || setEnums.count(genField.strEnum)) {
            int& nCopy = mapNextCopy.emplace(strCamel, 2).first->second;
            do {
                const std::string strCopy = "_" + std::to_string(nCopy++);
                genField.strMember = pszMark + strCamel + strCopy;
                genField.strEnum = "FIELD_" + strUpper + strCopy;
            } while (setMembers.count(genField.strMember) || setEnums.count(genField.strEnum));
        }
        setMembers.insert(genField.strMember);
        setEnums.insert(genField.strEnum);
        // The natural layout: 4-byte ints and 8-byte doubles at multiples of their size.
        const int nFieldAlign = field.nType == MEMODB_DOUBLE ? 8 : field.nType == MEMODB_INT ? 4 : 1;
        nAlign = std::max(nAlign, nFieldAlign);
        nOffset = (nOffset + nFieldAlign - 1) / nFieldAlign * nFieldAlign + field.nSize;
        // 32-bit x86 Linux aligns a double to 4 bytes only.
        const int nFieldAlign4 = std::min(nFieldAlign, 4);
        nAlign4 = std::max(nAlign4, nFieldAlign4);
        nOffset4 = (nOffset4 + nFieldAlign4 - 1) / nFieldAlign4 * nFieldAlign4 + field.nSize;
        gen.arrFields.push_back(genField);
    }
    gen.nSize = (nOffset + nAlign - 1) / nAlign * nAlign;
    gen.nSizeAlign4 = (nOffset4 + nAlign4 - 1) / nAlign4 * nAlign4;
    m_arrTypes.push_back(gen);
    return true;
}

}  // namespace gencode
}  // namespace textdb
