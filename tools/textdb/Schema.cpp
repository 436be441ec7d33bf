// Reading a schema file: a record file of DB, TYPE and FIELD lines, read through the engine.
#include "Schema.h"

#include "SchemaRules.h"

#include "Values.h"

#include <OrvTextDb/TextDb.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <unordered_set>

namespace textdb {

namespace {

// One kind of schema line: its values are kept as texts until the line has been read whole.
class CSchemaLineDef final : public CRecDefIntf {
public:
    // nRequired is the least number of values a line must give. The texts have no room yet: Clean
    // sizes m_arrValues, so it has to run before the first SetField or Value.
    CSchemaLineDef(const char* pszKeyword, std::vector<const char*> arrNames, int nRequired)
        : m_arrNames(std::move(arrNames))
    {
        m_strKeyword = pszKeyword;
        // Counted from the member, because the parameter has been moved from and no longer holds
        // the names.
        m_nFields = static_cast<int>(m_arrNames.size());
        SetNumRqFields(nRequired);
    }

    // Keeps the highest field number set, plus one, in m_nGiven: after field 2 is set it is 3, and
    // fields 0 to 2 all count as given. A number outside the names is ignored.
    void SetField(int nField, const char* pszText) override
    {
        if (nField >= 0 && nField < m_nFields) {
            m_arrValues[static_cast<size_t>(nField)] = pszText;
            if (nField >= m_nGiven)
                m_nGiven = nField + 1;
        }
    }
    void Clean() override
    {
        m_arrValues.assign(m_arrNames.size(), std::string());
        m_nGiven = 0;
    }
    const char* FieldName(unsigned short nField) override
    {
        return nField < m_arrNames.size() ? m_arrNames[nField] : nullptr;
    }

    // A field set to an empty text counts as given too, which is why some callers also test Value
    // for being empty.
    bool Given(int nField) const { return nField < m_nGiven; }
    // No range check: nField must be below the number of names. A field the line left out reads as
    // an empty text, since Clean emptied it.
    const std::string& Value(int nField) const { return m_arrValues[static_cast<size_t>(nField)]; }

private:
    // Holds pointers, not copies, so the names must outlive the object; CSchemaReader passes
    // literals.
    std::vector<const char*> m_arrNames;
    std::vector<std::string> m_arrValues;
    int m_nGiven = 0;  // values the last line gave
};

// A comment line: its first word is "#", and its values are ignored whatever they hold.
class CSchemaCommentDef final : public CRecDefIntf {
public:
    CSchemaCommentDef()
    {
        m_strKeyword = "#";
        // -1 lets the line carry any number of values, and with none required a bare "#" passes as
        // well.
        m_nFields = -1;
        SetNumRqFields(0);
    }
};

// ReadRecord reports the kind of a line by these numbers, so they must follow the order of the Add
// calls in CSchemaReader::Init.
enum { SCHEMA_DB = 0, SCHEMA_TYPE_LINE = 1, SCHEMA_FIELD_LINE = 2, SCHEMA_CSV = 3, SCHEMA_COMMENT = 4 };

// The schema file itself: lines begin with DB, TYPE, FIELD or # (a comment), and values are
// separated by commas or blanks. There is no comment marker, so that a schema can name any
// marker, '#' included, for its record files.
class CSchemaReader final : public CTextDb {
public:
    // The number after each list of names is the count of values that must be there: separators
    // for DB, keyword for TYPE, name and type for FIELD, delimiter for CSV. The builder asks Given
    // before it uses the others.
    CSchemaReader()
        : m_DbDef("DB", {"SEPARATORS", "COMMENT", "KEYWORDS"}, 1),
          m_TypeDef("TYPE", {"KEYWORD", "REQUIRED", "HEADER"}, 1), m_FieldDef("FIELD", {"NAME", "TYPE", "SIZE"}, 2),
          m_CsvDef("CSV", {"DELIMITER", "HEADER", "QUOTE", "HEADING", "COMMENT"}, 1)
    {}

    int LineNo() const { return CurLine() + 1; }
    // Any number not named here gives the FIELD definition, so LoadSchema has to pass over comment
    // lines before it asks.
    const CSchemaLineDef& Def(int nType) const
    {
        return nType == SCHEMA_DB          ? m_DbDef
               : nType == SCHEMA_TYPE_LINE ? m_TypeDef
               : nType == SCHEMA_CSV       ? m_CsvDef
                                           : m_FieldDef;
    }

protected:
    void Init() override
    {
        // The engine is handed addresses of members, so the definitions live as long as the reader
        // does.
        m_arrRecDefs.Add(&m_DbDef);
        m_arrRecDefs.Add(&m_TypeDef);
        m_arrRecDefs.Add(&m_FieldDef);
        m_arrRecDefs.Add(&m_CsvDef);
        m_arrRecDefs.Add(&m_CommentDef);
        // Must equal the number of Add calls above.
        m_nRecTypes = 5;
        m_bKeyword = 1;
        m_pszSeps = ", \t";
        m_pszComment = nullptr;
    }

private:
    CSchemaLineDef m_DbDef;
    CSchemaLineDef m_TypeDef;
    CSchemaLineDef m_FieldDef;
    CSchemaLineDef m_CsvDef;
    CSchemaCommentDef m_CommentDef;
};

// Fills the schema from the lines in file order. A type stays open while its FIELD lines arrive;
// the next TYPE line, or the end of the file, closes it through FinishType, and Finish then checks
// what needs the whole schema. Each step returns false once Fail has set the error, and the load
// must stop there. The schema and the error text are held by reference and must outlive the
// builder.
class CSchemaBuilder {
public:
    CSchemaBuilder(SCHEMA& schema, const char* pszDisplay, std::string& strError)
        : m_Schema(schema), m_strDisplay(pszDisplay), m_strError(strError)
    {}

    bool Fail(int nLine, const std::string& strMessage)
    {
        m_strError = m_strDisplay + ":" + std::to_string(nLine) + ": " + strMessage;
        return false;
    }

    // For values that may hold escapes: a separator written as \t arrives as one tab. Values such
    // as REQUIRED, KEYWORDS and the field type are compared as written instead.
    bool Text(int nLine, const CSchemaLineDef& def, int nField, std::string& strOut)
    {
        std::string strWhy;
        if (!DecodeEscapes(def.Value(nField), strOut, strWhy))
            return Fail(nLine, strWhy);
        return true;
    }

    bool OnDb(int nLine, const CSchemaLineDef& def)
    {
        // Line numbers start at 1, so 0 stands for no DB line yet.
        if (m_nDbLine)
            return Fail(nLine, "a second DB line (the first is line " + std::to_string(m_nDbLine) + ")");
        // FinishType tests each header against the separators and the comment marker, so both must
        // be settled before a type is closed.
        if (!m_Schema.arrTypes.empty())
            return Fail(nLine, "the DB line must come before the first TYPE line");
        m_nDbLine = nLine;
        std::string strSeps;
        if (!Text(nLine, def, 0, strSeps))
            return false;
        if (strSeps.empty())
            return Fail(nLine, "the separators are empty");
        // The escape \x00 can bring in a NUL. It is sought apart because a C string of characters
        // to look for cannot contain one, and the later checks pass the separators on as such a
        // string.
        if (strSeps.find('\0') != std::string::npos || HasAny(strSeps, "\"\r\n"))
            return Fail(nLine, "the separators may not hold a double quote, a line end or a NUL");
        // A written number must not hold a separator.
        for (char ch : strSeps)
            if ((ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || ch == '+' ||
                ch == '-' || ch == '.')
                return Fail(nLine, "the separators may not hold letters, digits, '+', '-' or '.'");
        m_Schema.strSeps = strSeps;
        if (def.Given(1) && !Text(nLine, def, 1, m_Schema.strComment))
            return false;
        // The default marker is checked as well: a DB line that gives ";" as separator and no
        // COMMENT fails below, because the marker is still ";". A COMMENT given as empty turns
        // markers off.
        const std::string& strComment = m_Schema.strComment;
        if (strComment.find('\0') != std::string::npos || HasAny(strComment, "\r\n"))
            return Fail(nLine, "the comment marker may not hold a line end or a NUL");
        // A marker that a written line can hold would cut records when they are read back.
        if (HasAny(strComment, strSeps.c_str()))
            return Fail(nLine, "the comment marker '" + strComment + "' holds a separator");
        // Written texts begin and end with a quote, so a marker holding one can be formed by a
        // quote and the text beside it.
        if (HasAny(strComment, "\""))
            return Fail(nLine, "the comment marker '" + strComment +
                                   "' holds a double quote, which begins and ends every written text");
        if (!strComment.empty() && CanStandInNumber(strComment))
            return Fail(nLine, "the comment marker '" + strComment + "' could stand in a written number");
        // When left out, keyword mode stays on. A KEYWORDS value that is given but empty is
        // refused, unlike an empty HEADER on the CSV line.
        if (def.Given(2)) {
            const std::string& strKeyword = def.Value(2);
            if (strKeyword != "0" && strKeyword != "1")
                return Fail(nLine, "KEYWORDS is 1 (lines begin with a keyword) or 0, not '" + strKeyword + "'");
            m_Schema.bKeyword = strKeyword == "1";
        }
        return true;
    }

    bool OnCsv(int nLine, const CSchemaLineDef& def)
    {
        if (m_nCsvLine)
            return Fail(nLine, "a second CSV line (the first is line " + std::to_string(m_nCsvLine) + ")");
        if (!m_Schema.arrTypes.empty())
            return Fail(nLine, "the CSV line must come before the first TYPE line");
        m_nCsvLine = nLine;
        SCHEMA_TABLE& table = m_Schema.table;
        table.bGiven = true;
        std::string strDelim;
        if (!Text(nLine, def, 0, strDelim))
            return false;
        if (strDelim.size() != 1 || !std::strchr(",;|\t", strDelim[0]))
            return Fail(nLine, "the CSV delimiter is one of \",\", \";\", \"|\" and \"\\t\" (tab), not '" +
                                   def.Value(0) + "'");
        table.chDelim = strDelim[0];
        // An empty HEADER leaves nHeader at -1, not said, so a line can skip it and still give a
        // QUOTE.
        if (def.Given(1) && !def.Value(1).empty()) {
            if (def.Value(1) != "0" && def.Value(1) != "1")
                return Fail(nLine,
                            "the CSV HEADER is 1 (the first row names the columns) or 0, not '" + def.Value(1) + "'");
            table.nHeader = def.Value(1) == "1" ? 1 : 0;
        }
        // The text \x22 decodes to a double quote and keeps quoting on, an empty text turns it
        // off, and leaving the value out keeps the default, on.
        if (def.Given(2)) {
            std::string strQuote;
            if (!Text(nLine, def, 2, strQuote))
                return false;
            if (strQuote != "\"" && !strQuote.empty())
                return Fail(nLine,
                            "the CSV QUOTE is \"\\x22\" (a double quote) or \"\" (none), not '" + def.Value(2) + "'");
            table.bQuoted = !strQuote.empty();
        }
        if (def.Given(3)) {
            const std::string& strHeading = def.Value(3);
            // The form that HeadingChecksum prints, so uppercase digits are refused. An empty text
            // means no checksum.
            if (!strHeading.empty() &&
                (strHeading.size() != 16 || strHeading.find_first_not_of("0123456789abcdef") != std::string::npos))
                return Fail(nLine, "the CSV HEADING is the checksum of a heading row, 16 hex digits, not '" +
                                       strHeading + "'");
            table.strHeading = strHeading;
        }
        if (def.Given(4)) {
            if (!Text(nLine, def, 4, table.strComment))
                return false;
            if (table.strComment.find('\0') != std::string::npos || HasAny(table.strComment, "\r\n"))
                return Fail(nLine, "the CSV COMMENT may not hold a line end or a NUL");
        }
        return true;
    }

    bool OnType(int nLine, const CSchemaLineDef& def)
    {
        // Closes the type before this one. It has to come before the push_back below, since
        // FinishType works on the last type in the list.
        if (!FinishType())
            return false;
        // Names and sizes are counted per type, so two types may each have a field of the same
        // name.
        m_setFieldNames.clear();
        m_nTypeBytes = 0;
        SCHEMA_TYPE type;
        type.nLine = nLine;
        // -1 stands for every field, whether REQUIRED is "*" or left out. The number is unknown
        // until the last FIELD line, so FinishType puts it in.
        type.nRequired = -1;
        type.nSeqOffset = type.nLineOffset = type.nRecSize = 0;
        if (!Text(nLine, def, 0, type.strKeyword))
            return false;
        if (def.Given(1) && def.Value(1) == "any") {
            type.bAnyValues = true;
            type.nRequired = 0;
        } else if (def.Given(1) && def.Value(1) != "*") {
            // The upper bound here is the general one; whether the type has that many fields is
            // checked in FinishType.
            if (!ParseCount(def.Value(1), 0, SCHEMA_MAX_FIELDS, type.nRequired))
                return Fail(nLine, "REQUIRED is a count of fields, * or any, not '" + def.Value(1) + "'");
        }
        if (def.Given(2) && !Text(nLine, def, 2, type.strHeader))
            return false;
        // Added once the whole line has passed, so OnField never sees a half-read type.
        m_Schema.arrTypes.push_back(std::move(type));
        return true;
    }

    bool OnField(int nLine, const CSchemaLineDef& def)
    {
        if (m_Schema.arrTypes.empty())
            return Fail(nLine, "a FIELD line before the first TYPE line");
        // Fetched anew for each line, because the push_back in OnType may move the types in
        // memory.
        SCHEMA_TYPE& type = m_Schema.arrTypes.back();
        if (type.bAnyValues)
            return Fail(nLine, "a FIELD line under TYPE " + type.strKeyword + " of line " + std::to_string(type.nLine) +
                                   ", whose values are ignored (any)");
        if (type.arrFields.size() >= static_cast<size_t>(SCHEMA_MAX_FIELDS))
            return Fail(nLine, "more than " + std::to_string(SCHEMA_MAX_FIELDS) + " fields in one type");
        SCHEMA_FIELD field;
        field.nLine = nLine;
        if (!Text(nLine, def, 0, field.strName))
            return false;
        if (field.strName.empty() || field.strName.find('\0') != std::string::npos)
            return Fail(nLine, "a field needs a name");
        // insert reports through second whether the name was new; the set spares a walk over what
        // may be 65535 fields.
        if (!m_setFieldNames.insert(field.strName).second)
            return Fail(nLine, "a second field named '" + field.strName + "'");
        const std::string& strType = def.Value(1);
        field.nOffset = 0;
        if (strType == "int") {
            field.nType = MEMODB_INT;
            field.nSize = 4;
        } else if (strType == "double") {
            field.nType = MEMODB_DOUBLE;
            field.nSize = 8;
        } else if (strType == "string") {
            field.nType = MEMODB_STRING;
            // Stands when the line gives no size. The terminator is included, so a size of 1 has
            // room for an empty text alone.
            field.nSize = SCHEMA_DEFAULT_STRING;
            if (def.Given(2) && !ParseCount(def.Value(2), 1, SCHEMA_MAX_STRING, field.nSize))
                return Fail(nLine, "the size of a string is 1 to " + std::to_string(SCHEMA_MAX_STRING) +
                                       " bytes, not '" + def.Value(2) + "'");
        } else {
            return Fail(nLine, "unknown field type '" + strType + "' (int, double or string)");
        }
        // An empty size passes on an int or double field, while a size of 4 on an int is refused
        // even though it is right.
        if (field.nType != MEMODB_STRING && def.Given(2) && !def.Value(2).empty())
            return Fail(nLine, "only a string field takes a size");
        // Each field takes at most 7 bytes of alignment besides its size.
        m_nTypeBytes += field.nSize + 8;
        const long long nBytes = m_nTypeBytes;
        // An upper bound, tested as the fields arrive: an int adds 12, a double 16, a string
        // without a size 264. Fifteen strings of 1048576 bytes come to 15728760 and pass; a
        // sixteenth makes 16777344, over the limit of 16777216.
        if (nBytes > SCHEMA_MAX_RECORD)
            return Fail(nLine, "the fields of the type take more than " + std::to_string(SCHEMA_MAX_RECORD) +
                                   " bytes together");
        type.arrFields.push_back(std::move(field));
        return true;
    }

    // Checks the type declared last, now that all its fields are known.
    bool FinishType()
    {
        // The first TYPE line has no earlier type to close. A schema with no type at all is
        // refused in Finish.
        if (m_Schema.arrTypes.empty())
            return true;
        SCHEMA_TYPE& type = m_Schema.arrTypes.back();
        const int nFields = static_cast<int>(type.arrFields.size());
        // Must come before the comparison below: a type with three fields and REQUIRED "*" goes
        // from -1 to 3 here. An "any" type already has 0.
        if (type.nRequired < 0)
            type.nRequired = nFields;
        if (type.nRequired > nFields)
            return Fail(type.nLine, "REQUIRED is " + std::to_string(type.nRequired) + " but the type has " +
                                        Plural(nFields, "field"));
        std::string strBad;
        // Records are written after the header, so without the line end the first one would run on
        // from its last line.
        if (!type.strHeader.empty() && type.strHeader.back() != '\n')
            return Fail(type.nLine, "the header must end with a line end (\\n)");
        if (!HeaderReadsAsNothing(m_Schema, type.strHeader, strBad))
            return Fail(type.nLine, "the header line '" + strBad +
                                        "' would be read back as a record"
                                        " (start it with the comment marker)");
        // Waits for the complete field list; until now the offsets and the record size have stood
        // at 0.
        Layout(type);
        return true;
    }

    // Runs after the last FinishType. nLastLine serves just the message about a missing TYPE,
    // which has no line of its own.
    bool Finish(int nLastLine)
    {
        if (m_Schema.arrTypes.empty())
            return Fail(nLastLine, "no TYPE line: the schema declares no record type");
        if (!m_Schema.bKeyword && m_Schema.arrTypes.size() > 1)
            return Fail(m_Schema.arrTypes[1].nLine, "without keywords a file holds one record type only");
        // Keywords are checked once the separators and the comment marker are final.
        for (size_t nType = 0; m_Schema.bKeyword && nType < m_Schema.arrTypes.size(); ++nType) {
            const SCHEMA_TYPE& type = m_Schema.arrTypes[nType];
            const std::string& strKeyword = type.strKeyword;
            // Goes first because front and back below need at least one character. Without keyword
            // mode the loop does not run, so the type's name may be empty.
            if (strKeyword.empty())
                return Fail(type.nLine, "a record type needs a keyword");
            // Such a keyword would not come back whole from a line: a separator would split it,
            // and the comment marker would cut the line inside it.
            if (strKeyword.find('\0') != std::string::npos || HasAny(strKeyword, "\"\r\n") ||
                HasAny(strKeyword, m_Schema.strSeps.c_str()) || strKeyword.front() == ' ' ||
                strKeyword.front() == '\t' || strKeyword.back() == ' ' || strKeyword.back() == '\t' ||
                (!m_Schema.strComment.empty() && strKeyword.find(m_Schema.strComment) != std::string::npos))
                return Fail(type.nLine, "the keyword '" + strKeyword +
                                            "' holds a separator, a quote, the comment marker or outer blanks");
            // Relies on TypeNo giving the first match. With types A, B, A the third asks for A,
            // gets 0 instead of 2, and is refused with the line of the first.
            int nFirst = m_Schema.TypeNo(strKeyword);
            if (nFirst != static_cast<int>(nType))
                return Fail(type.nLine, "a second TYPE " + strKeyword + " (the first is line " +
                                            std::to_string(m_Schema.arrTypes[static_cast<size_t>(nFirst)].nLine) + ")");
        }
        return true;
    }

private:
    SCHEMA& m_Schema;
    std::unordered_set<std::string> m_setFieldNames;  // of the type being read: a name given twice is refused
    long long m_nTypeBytes = 0;                       // its fields' sizes so far, with room to align each
    std::string m_strDisplay;
    std::string& m_strError;
    // 0 until the line has been seen, then its number, which the message about a second one names.
    int m_nDbLine = 0;
    int m_nCsvLine = 0;
};

// What a bad schema line holds, from the exception's code and item.
std::string ErrorText(const CTextDbException* pException)
{
    const std::string strText = pException->m_strText.GetString();
    // Codes without a case of their own fall through to the plain "bad line". The exception is not
    // released here; the caller does that after using the text.
    switch (pException->m_nError) {
    case TDBERR_RECTYPE:
        return "'" + strText + "' is no schema line (a schema line starts with DB, CSV, TYPE, FIELD or #)";
    case TDBERR_EXCEEDING:
        return "too many values: '" + strText + "' is one too many";
    case TDBERR_MISSING:
        return "a value is missing: " + strText;
    }
    return "bad line";
}

}  // namespace

std::string HeadingChecksum(const std::vector<std::string>& arrCells)
{
    // The start value of 64-bit FNV-1a; the multiplier below is its prime, and the product is
    // meant to wrap at 64 bits.
    unsigned long long nHash = 14695981039346656037ULL;
    const auto fnAdd = [&nHash](const char* p, size_t nLen) {
        for (size_t n = 0; n < nLen; ++n)
            nHash = (nHash ^ static_cast<unsigned char>(p[n])) * 1099511628211ULL;
    };
    for (const std::string& strCell : arrCells) {
        // The byte count keeps cell borders in the hash: "ab","c" is hashed as 2:ab1:c and
        // "a","bc" as 1:a2:bc, though the joined cells are equal.
        const std::string strCount = std::to_string(strCell.size()) + ":";
        fnAdd(strCount.data(), strCount.size());
        fnAdd(strCell.data(), strCell.size());
    }
    char szHex[17];
    // Padded with zeros so that a small hash still has the 16 digits that the HEADING check asks
    // for; the seventeenth byte is the terminator.
    std::snprintf(szHex, sizeof szHex, "%016llx", nHash);
    return szHex;
}

// Reads line by line and hands each to the builder by its kind, stopping at the first error.
// Engine exceptions end here and become strError. On failure the schema may be partly filled, so
// it is of use after true alone.
bool LoadSchema(const char* pszPath, const char* pszDisplay, SCHEMA& schema, std::string& strError)
{
    // Drops what the caller's object held, so values the file leaves out take their defaults.
    schema = SCHEMA();
    CSchemaReader reader;
    CSchemaBuilder builder(schema, pszDisplay, strError);
    if (!reader.Open(pszPath)) {
        strError = std::string(pszDisplay) + ": cannot open the schema";
        return false;
    }
    // Gives the missing TYPE message a valid line even when the file is empty.
    int nLastLine = 1;
    try {
        int nType = -1;
        for (;;) {
            // The inner try deals with one line, so that the loop can go on after a comment; what
            // it throws again reaches the handlers outside the loop.
            try {
                if (!reader.ReadRecord(nType, 0))
                    break;
            } catch (CTextDbException* pException) {
                // A first word that starts with # is a comment with no blank after the mark; the
                // reader already stands after it.
                if (pException->m_nError != TDBERR_RECTYPE || pException->m_strText.GetString()[0] != '#')
                    throw;
                // "#note" is not the keyword "#", so the engine reports it as an unknown record
                // type. The exception is thrown as a pointer and must be released before going on;
                // on the rethrow above, the outer handler releases it.
                pException->Delete();
                continue;
            }
            int nLine = reader.LineNo();
            nLastLine = nLine;
            if (nType == SCHEMA_COMMENT)
                continue;
            // Refers to the reader's own definition, whose values the next record of that kind
            // replaces, so the builder copies what it keeps.
            const CSchemaLineDef& def = reader.Def(nType);
            bool bOk = nType == SCHEMA_DB          ? builder.OnDb(nLine, def)
                       : nType == SCHEMA_CSV       ? builder.OnCsv(nLine, def)
                       : nType == SCHEMA_TYPE_LINE ? builder.OnType(nLine, def)
                                                   : builder.OnField(nLine, def);
            if (!bOk) {
                // strError has already been set by the builder's Fail.
                reader.Close();
                return false;
            }
        }
        // At the end of the file the reader may stand beyond the last record, after comments for
        // instance; the line is kept at 1 or more.
        nLastLine = reader.LineNo() > 0 ? reader.LineNo() : 1;
    } catch (CTextDbException* pException) {
        strError = std::string(pszDisplay) + ":" + std::to_string(pException->m_nLine) + ": " + ErrorText(pException);
        pException->Delete();
        reader.Close();
        return false;
    } catch (CException* pException) {
        char szMessage[512];
        // Errors of this kind carry no schema line, so the message names the file and the reason,
        // or "read error" when the exception has no text.
        if (!pException->GetErrorMessage(szMessage, sizeof szMessage))
            std::strcpy(szMessage, "read error");
        strError = std::string(pszDisplay) + ": " + szMessage;
        pException->Delete();
        reader.Close();
        return false;
    }
    reader.Close();
    // No TYPE line follows the last type, so it is closed here. Finish runs only if that succeeds,
    // which keeps the first error in strError.
    return builder.FinishType() && builder.Finish(nLastLine);
}

}  // namespace textdb
