// The engine's database over one record definition per type of a schema, set up with the
// schema's separators, comment marker and keyword mode. DEF is the definition the command needs.
#ifndef TEXTDB_SCHEMADB_H
#define TEXTDB_SCHEMADB_H

#include "Schema.h"

#include <OrvTextDb/TextDb.h>

#include <memory>
#include <vector>

namespace textdb {

template <class DEF>
class CSchemaDb : public CTextDb {
public:
    DEF& Def(int nType) { return *m_arrDefs[static_cast<size_t>(nType)]; }

protected:
    // The schema must outlive the database: the separators are kept by pointer. The derived
    // class adds one definition per type, in the schema's order.
    explicit CSchemaDb(const SCHEMA& schema) : m_Schema(schema) {}

    void Init() override
    {
        for (auto& pDef : m_arrDefs)
            m_arrRecDefs.Add(pDef.get());
        m_nRecTypes = static_cast<int>(m_arrDefs.size());
        m_bKeyword = m_Schema.bKeyword ? 1 : 0;
        m_pszSeps = m_Schema.strSeps.c_str();
        m_pszComment = m_Schema.strComment.empty() ? nullptr : m_Schema.strComment.c_str();
    }

    const SCHEMA& m_Schema;
    std::vector<std::unique_ptr<DEF>> m_arrDefs;
};

}  // namespace textdb

#endif
