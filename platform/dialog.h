// Native message boxes. Main thread; the answer arrives later, on the main thread.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "platform/window.h"

namespace platform {

enum class MessageKind { Info, Warning, Error };

// The buttons of a message box. Custom labels replace the standard ones.
struct MessageButtons {
    enum class Set { Ok, OkCancel, YesNo, OkCustom, OkCancelCustom };
    Set set = Set::Ok;
    std::string ok_label;
    std::string cancel_label;
};

struct MessageDialog {
    std::string title;
    std::string message;
    MessageKind kind = MessageKind::Info;
    MessageButtons buttons;
};

// Which button closed the box: true for the affirmative one (OK, Yes or the
// custom OK label), false for the other or when the box was dismissed.
using MessageAnswer = std::function<void(bool affirmative)>;

// Shows the box over `parent` (when given) without waiting for it.
void show_message_dialog(const MessageDialog& dialog, std::optional<WebviewWindow> parent, MessageAnswer answer);

} // namespace platform
