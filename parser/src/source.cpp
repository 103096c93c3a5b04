/*
 * Implements the identifier test: one name-start byte, then any name bytes.
 */
#include "source.h"

namespace quellmoor::parser {

Match Source::match_identifier(Offset pos) const {
  if (!match_one(pos, is_name_start).ok) return {false, pos};
  // A failed match_many still ends at pos + 1, so one-byte names match.
  return {true, match_many(pos + 1, is_name_byte).end};
}

}  // namespace quellmoor::parser
