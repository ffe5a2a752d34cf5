#include "shell/backend.hpp"

namespace ruvo {

SchemeResponse unanswered_request_response() {
  return SchemeResponse{500, "text/plain; charset=utf-8", "The request was not answered", {}};
}

}  // namespace ruvo
