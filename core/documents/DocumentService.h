#pragma once

#include "base/Error.h"
#include "database/Records.h"

#include <optional>
#include <string>

namespace halvern::workspace {
class RecordWriter;
}

namespace halvern::documents {

// Checking a document out (who has it, since when) and back in (a new
// version, the old one kept in the version history). Written through the
// record writer; a plain edit of a document keeps these fields as stored.
// Only the person holding a document checks it in (or an administrator,
// for a holder who is away); nobody checks out a document someone else holds.
class DocumentService {
public:
    explicit DocumentService(workspace::RecordWriter& writer);

    Result<database::ModuleEntity> checkOut(const database::ModuleEntity& doc);
    Result<database::ModuleEntity> checkIn(const database::ModuleEntity& doc, std::optional<std::string> note = std::nullopt);

private:
    workspace::RecordWriter& m_writer;
};

} // namespace halvern::documents
