#include "files/preconditions.hpp"

namespace files {

PreconditionOutcome evaluate_preconditions(http::ReplyWriter&, const http::Request& request,
                                           http::Timestamp) {
  return {false, request.headers.get("Range")};
}
Condition check_if_modified_since(const http::Request&, http::Timestamp) { return Condition::none; }
void send_not_modified(http::ReplyWriter& reply) { reply.set_status(304); }

}  // namespace files
