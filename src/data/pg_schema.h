#pragma once

namespace qm::sql {
class Session;
}

namespace qm::pg {

// Creates or upgrades a shared catalogue on a PostgreSQL server in one transaction, holding a lock
// that makes stations starting at the same moment take turns. A catalogue of a newer version
// throws NewerCatalogueError without a write.
void prepareSchema(sql::Session &session);

// The catalogue version the database holds; 0 for a database without a catalogue.
int schemaVersion(sql::Session &session);

} // namespace qm::pg
