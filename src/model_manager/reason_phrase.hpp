#pragma once

#include <string>

namespace quedra::model_manager {

// The answer's own reason phrase when it has one, else the standard phrase of
// the status code (HTTP/2 answers carry none).
std::string reason_or_standard_phrase(long status, const std::string& reason);

}  // namespace quedra::model_manager
