#include "app/notify.hpp"

#include "sys/process.hpp"

namespace quedra::app {

void notify(const std::string& title, const std::string& body,
            std::optional<std::uint32_t> expire_ms) {
    // "--" ends the options: a title or body that begins with a dash (a
    // dictated "-1 grados", a "--app-name=…") is shown as written.
    (void)sys::run({"notify-send", "--expire-time", std::to_string(expire_ms.value_or(2000)),
                    "--hint=string:transient:true", "--", title, body});
}

}  // namespace quedra::app
