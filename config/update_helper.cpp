/*
 * Derives the swap helper's rules from the same updater settings and constants the program uses,
 * so both check the same key and signed-version rule; a missing allowDowngrades key yields false.
 */
#include "config/update_helper.h"

#include "config/app_context.h"
#include "config/build_settings.h"

namespace quillaberg {

platform::update::HelperRules update_helper_rules()
{
    const nlohmann::json settings = updater_settings();
    platform::update::HelperRules rules;
    rules.pubkey = settings.value("pubkey", std::string());
    rules.require_signed_version = settings.value("requireSignedVersion", false);
    rules.allow_downgrades = settings.value("allowDowngrades", false);
    rules.version = build::version;
    rules.identity = { bundle_identifier, executable_name };
    return rules;
}

} // namespace quillaberg
