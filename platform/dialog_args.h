// The arguments of the message-dialog facility's command "message", decoded
// with the invoke bridge's argument decoder and its texts.
//
// Keys: `message` (a string, required); `title` (a string); `kind` ("info",
// "warning" or "error"; default "info"); `buttons` ("Ok", "OkCancel",
// "YesNo", {"OkCustom": <label>} or {"OkCancelCustom": [<ok>, <cancel>]};
// default "Ok"). An optional key may be absent or null. Other keys are not
// read.
#pragma once

#include <optional>
#include <string>

#include "platform/dialog.h"
#include "platform/ipc.h"
#include "platform/result.h"

namespace platform {

// The facility's command, as the permissions and the page name it.
inline constexpr const char* message_dialog_command = "plugin:dialog|message";

struct MessageDialogArgs {
    std::string message;
    std::optional<std::string> title;
    MessageKind kind = MessageKind::Info;
    MessageButtons buttons;
    // The words the page gets back for the affirmative and the other button:
    // "Ok" and "Cancel", "Yes" and "No", or the custom labels.
    std::string affirmative_answer = "Ok";
    std::string other_answer = "Cancel";
};

// Decodes the call's arguments, or answers the argument error
// "invalid args `<key>` for command `message`: <reason>". Pure; any thread.
Result<MessageDialogArgs> decode_message_dialog_args(const InvokePayload& payload);

} // namespace platform
