#pragma once
// How test failures show a record: the user id and the token's length, never the token.
#include <ostream>

#include "shared_signin/record.h"

namespace velmo::signin {

inline void PrintTo(const SharedRecord& record, std::ostream* os) {
  *os << "{v " << static_cast<int>(record.v) << ", user " << record.user_id << ", token of "
      << record.refresh_token.size() << " bytes, at " << record.updated_at << "}";
}

}  // namespace velmo::signin
