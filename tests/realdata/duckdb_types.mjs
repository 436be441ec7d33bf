// Reads each corpus file and its round trip through textdb (schema, import, dump --csv, taken
// with no flags) with DuckDB's CSV reader, and counts the files whose columns come back with the
// types DuckDB gives the original. Not run by CI: it needs the npm package and the corpus that
// realdata.py fetches.
//
//   npm install @duckdb/node-api
//   node tests/realdata/duckdb_types.mjs build/tools/textdb /var/tmp/realdata
import { DuckDBInstance } from '@duckdb/node-api';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, writeFileSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const [textdb, work] = process.argv.slice(2);
if (!textdb || !work) {
  console.error('usage: duckdb_types.mjs TEXTDB WORK');
  process.exit(2);
}
const here = dirname(fileURLToPath(import.meta.url));
const entries = readFileSync(join(here, 'corpus.txt'), 'utf8').split('\n')
  .filter((l) => l && !l.startsWith('#')).map((l) => l.split(/\s+/, 2));
const db = await DuckDBInstance.create(':memory:');
const con = await db.connect();
const scratch = mkdtempSync(join(tmpdir(), 'duckdb-types-'));

// The column types DuckDB reads from a CSV or TSV file, its first row a heading, the delimiter
// given or (null) found by DuckDB itself; null when it cannot read the file at all.
async function types(path, delim) {
  const quoted = path.replaceAll("'", "''");
  const options = delim ? `, delim = '${delim}'` : '';
  try {
    const r = await con.runAndReadAll(
      `DESCRIBE SELECT * FROM read_csv('${quoted}', header = true${options}, sample_size = -1)`);
    return r.getRows().map((row) => String(row[1]));
  } catch {
    return null;
  }
}

let same = 0, differ = 0, unread = 0, refused = 0;
const lines = [];
for (const [pkg, rel] of entries) {
  const file = join(work, 'files', pkg, rel);
  if (!existsSync(file))
    continue;
  const schema = join(scratch, 's.schema'), table = join(scratch, 't.txt'), dump = join(scratch, 'd.csv');
  try {
    writeFileSync(schema, execFileSync(textdb, ['schema', file], { stdio: ['ignore', 'pipe', 'ignore'] }));
    execFileSync(textdb, ['import', '-s', schema, '-o', table, file], { stdio: 'ignore' });
    writeFileSync(dump, execFileSync(textdb, ['dump', '-s', schema, '--csv', table],
      { stdio: ['ignore', 'pipe', 'ignore'], maxBuffer: 1 << 30 }));
  } catch {
    ++refused;
    continue;
  }
  const want = await types(file, null), got = await types(dump, ',');
  if (!want) {
    ++unread;
  } else if (got && got.join() === want.join()) {
    ++same;
  } else {
    ++differ;
    lines.push(`differ\t${pkg} ${rel}\toriginal ${want.join(' ')}\tdump ${got ? got.join(' ') : '(unread)'}`);
  }
}
console.log(`same types: ${same}; other types: ${differ}; original unreadable by DuckDB: ${unread}; refused by textdb: ${refused}`);
for (const l of lines)
  console.log(l);
