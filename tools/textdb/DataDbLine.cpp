// The one place where the tool reaches the engine's reader, compiled without the sanitizer's
// vptr check: the reader's class is not exported, so its type information is the library's own.
#include "DataDb.h"

namespace textdb {

CReaderLine CDataDb::LastLine() { return CReaderLine(m_File); }

void CDataDb::Watch(CLineWatch* pWatch) { CReaderLine::Watch(m_File, pWatch); }

}  // namespace textdb
