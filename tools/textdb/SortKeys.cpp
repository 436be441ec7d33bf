// Naming record types, fields and sort keys on the command line.
#include "SortKeys.h"

namespace textdb {

namespace {

// Folds ASCII letters only, whatever the locale.
std::string Lower(std::string strText)
{
    for (char& ch : strText)
        if (ch >= 'A' && ch <= 'Z')
            ch = static_cast<char>(ch - 'A' + 'a');
    return strText;
}

// nType must be a valid index, as ResolveType yields. An unknown name leaves nField at -1.
bool FindField(const SCHEMA& schema, int nType, const std::string& strName, int& nField, std::string& strError)
{
    const SCHEMA_TYPE& type = schema.arrTypes[static_cast<size_t>(nType)];
    if (type.bAnyValues) {
        strError = "record type " + schema.TypeName(nType) + " has no fields: its values are ignored";
        return false;
    }
    nField = type.FieldNo(strName);
    if (nField >= 0)
        return true;
    strError = "record type " + schema.TypeName(nType) + " has no field '" + strName +
               "' (its fields: " + type.FieldList() + ")";
    return false;
}

}  // namespace

bool ResolveType(const SCHEMA& schema, bool bGiven, const std::string& strType, int& nType, std::string& strError)
{
    if (bGiven) {
        nType = schema.TypeNo(strType);
        // A keyword-less type that the schema leaves unnamed goes by the name messages give it.
        if (nType < 0 && !schema.bKeyword && strType == schema.TypeName(0))
            nType = 0;
        if (nType >= 0)
            return true;
        strError = "the schema has no record type '" + strType + "' (its types: " + schema.TypeList() + ")";
        return false;
    }
    if (schema.arrTypes.size() == 1) {
        nType = 0;
        return true;
    }
    strError = "the schema has several record types: name one with -t (" + schema.TypeList() + ")";
    return false;
}

bool ParseSortKey(const SCHEMA& schema, int nType, const std::string& strKey, SORT_KEY& key, std::string& strError)
{
    const SCHEMA_TYPE& type = schema.arrTypes[static_cast<size_t>(nType)];
    std::string strName = strKey;
    key.bDescending = false;
    // The last colon counts, so a field named a:b can still take a direction: a:b:desc sorts a:b
    // downwards.
    size_t nColon = strKey.rfind(':');
    if (nColon != std::string::npos) {
        const std::string strOrder = Lower(strKey.substr(nColon + 1));
        // A direction wins over a field name that ends the same way. A field named x:desc is
        // reached by spelling the direction out, as x:desc:asc.
        if (strOrder == "asc" || strOrder == "desc") {
            key.bDescending = strOrder == "desc";
            strName.erase(nColon);
        } else if (type.FieldNo(strKey) < 0 && type.FieldNo(strKey.substr(0, nColon)) >= 0) {
            // Reached when the part before the colon is a field but the whole key is not, as in
            // price:up with a field price. Any other key goes whole to FindField, whose message
            // lists the fields.
            strError = "the sort direction in '" + strKey + "' is asc or desc (in any case), not '" +
                       strKey.substr(nColon + 1) + "'";
            return false;
        }
    }
    return FindField(schema, nType, strName, key.nField, strError);
}

// Splits at every comma and trims nothing, so "a, b" looks up " b" with its blank. An empty list
// or a doubled comma gives an empty name, which is looked up like the rest. On failure arrFields
// keeps the numbers found before the bad name.
bool ParseFieldList(const SCHEMA& schema, int nType, const std::string& strList, std::vector<int>& arrFields,
                    std::string& strError)
{
    arrFields.clear();
    size_t nStart = 0;
    for (;;) {
        size_t nComma = strList.find(',', nStart);
        const std::string strName =
            strList.substr(nStart, nComma == std::string::npos ? std::string::npos : nComma - nStart);
        int nField = -1;
        if (!FindField(schema, nType, strName, nField, strError))
            return false;
        arrFields.push_back(nField);
        // The test comes after the lookup so that the last name, which has no comma behind it, is
        // taken too.
        if (nComma == std::string::npos)
            return true;
        nStart = nComma + 1;
    }
}

}  // namespace textdb
