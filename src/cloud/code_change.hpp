// The one change of a live code list that the follower produces and the client sends, kept
// apart from both so that live mode can include the follower and the client together.
#pragma once

#include <cstdint>
#include <string>

#include "platform/json.hpp"

namespace ferry {

// One change for the service's live copy: op "put" carries the whole current instance
// record, op "delete" a record holding only {"id": ...}. Sequence numbers grow by one per
// change across a follower's life, so the service can order changes that arrive together.
struct CodeChange {
    std::string op;
    Json instance;
    std::int64_t seq = 0;
    bool operator==(const CodeChange&) const = default;
};

}  // namespace ferry
