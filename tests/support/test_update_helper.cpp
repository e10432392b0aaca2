// The rules of the swap helper the tests run: a key made for the build
// tree, a test identifier and version. Linked in place of the program's.
#include "config/update_helper.h"

namespace quillaberg {

platform::update::HelperRules update_helper_rules()
{
    platform::update::HelperRules rules;
    rules.pubkey = TEST_HELPER_PUBKEY;
    rules.require_signed_version = true;
    rules.allow_downgrades = false;
    rules.version = "0.1.4";
    rules.identity = { "com.example.quill", "quill" };
    return rules;
}

} // namespace quillaberg
