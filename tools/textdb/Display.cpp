// How the tool shows values and record types.
#include "Display.h"

#include "Text.h"
#include "Values.h"

namespace textdb {

bool IsNumeric(MemoDbType nType) { return nType == MEMODB_INT || nType == MEMODB_DOUBLE; }

// Given() is tested first, so the text of a field past the line's values is never looked at. An
// empty string within them still counts as given. It relies on kept values: after
// KeepValues(false) every number would look missing.
bool IsGiven(const CDataRecDef& def, int nField)
{
    // An empty number is no value either.
    return nField < def.Given() &&
           (def.Type().arrFields[static_cast<size_t>(nField)].nType == MEMODB_STRING || !def.Value(nField).empty());
}

std::string Shown(const CDataRecDef& def, int nField)
{
    const MemoDbType nType = def.Type().arrFields[static_cast<size_t>(nField)].nType;
    // Returning here keeps an empty number away from the conversions below.
    if (!IsGiven(def, nField))
        return std::string();
    return nType == MEMODB_DOUBLE ? ExactDouble(def.Value(nField)) : CanonicalValue(nType, def.Value(nField));
}

const std::string& ShownText(const CDataRecDef& def, int nField, std::string& strShown)
{
    // A given string comes straight from def and leaves strShown untouched, so callers must use
    // the result, not strShown.
    if (IsGiven(def, nField) && def.Type().arrFields[static_cast<size_t>(nField)].nType == MEMODB_STRING)
        return def.Value(nField);
    strShown = Shown(def, nField);
    return strShown;
}

std::vector<std::string> TableHead(const SCHEMA_TYPE& type, const std::vector<int>& arrColumns)
{
    std::vector<std::string> arrHead{"LINE"};
    if (type.bAnyValues)
        arrHead.push_back("VALUES");
    // Indexes are not checked against arrFields; a repeated one repeats its column.
    for (int nField : arrColumns)
        arrHead.push_back(Printable(type.arrFields[static_cast<size_t>(nField)].strName));
    return arrHead;
}

std::vector<bool> TableRightAligned(const SCHEMA_TYPE& type, const std::vector<int>& arrColumns)
{
    // Entries must pair with TableHead's: with bAnyValues and one int column, {true, false, true}
    // stands beside LINE, VALUES and the name.
    std::vector<bool> arrRight{true};
    if (type.bAnyValues)
        arrRight.push_back(false);
    for (int nField : arrColumns)
        arrRight.push_back(IsNumeric(type.arrFields[static_cast<size_t>(nField)].nType));
    return arrRight;
}

std::string TypeHeading(const SCHEMA& schema, int nType, long long nRecords)
{
    const std::string strName =
        schema.arrTypes[static_cast<size_t>(nType)].strKeyword.empty() ? "" : Printable(schema.TypeName(nType)) + ": ";
    return strName + Plural(nRecords, "record") + "\n";
}

}  // namespace textdb
