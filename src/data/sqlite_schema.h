#pragma once

struct sqlite3;

namespace qm::sqlite {

// Reads the version and the whole schema before anything is written, so a damaged or foreign
// file fails here and stays as it was; then creates or upgrades the file, in one transaction.
// A file of a newer version throws NewerCatalogueError without a write; other failures throw
// DatabaseError.
void prepareSchema(sqlite3 *db, bool withIndexes);

} // namespace qm::sqlite
