// Sign-in and sign-out with the print server, and the one Dutch sentence
// that the panel shows for a failed sign-in.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "core/api/client.h"
#include "core/config/config.h"

namespace qb {

// Completes and checks what the user typed (the administrator's server
// address and device name take the place of what was typed), asks the server for a device
// token and saves the outcome in one configuration update. A
// TeamChoiceError from the server is returned unchanged; after any failure
// before the update nothing has been saved.
Result<LoginResponse> LoginWithPassword(const Context& ctx, ConfigStore& store, const std::string& server_url,
                                        const std::string& email, const std::string& password, std::int64_t team_id,
                                        const std::string& device_name);

// Why a sign-in is refused while the computer is signed in and the
// administrator does not allow signing out.
inline constexpr const char* kSignedInLocked =
    "Deze computer is al ingelogd en afmelden is uitgeschakeld door de beheerder; inloggen met een ander account "
    "kan daarom niet.";

// Tells the server (when signed in) and forgets token, team and user
// locally, whatever the server said; returns only the store's error, or
// kSignOutDisabled when the administrator does not allow signing out.
Result<void> Logout(const Context& ctx, ConfigStore& store);

// The text for a failed sign-in: the server's own message, "Server niet
// bereikbaar: ..." for a network failure, otherwise the error's text; then,
// as a sentence of its own, what to check for the common faults
// (SignInHint).
// server_url is the address that the sign-in tried.
std::string FriendlyError(const Error& err, std::string_view server_url = {});

// What to check for a failed sign-in, or empty: plain HTTP behind an
// https address on this computer (a server elsewhere should not be told
// to drop its encryption), a refused connection, a name that does not
// resolve, a time-out, or a refusal (401) without the server's message.
std::string SignInHint(const Error& err, std::string_view server_url = {});

// Whether the password and the token cross the network unencrypted on the
// way to this server: plain http:// to a host that is not this computer.
bool Unencrypted(std::string_view server_url);
// The sentence that says so, once, after a sign-in and in the status.
inline constexpr const char* kUnencryptedWarning =
    "Let op: deze server gebruikt http zonder versleuteling; het wachtwoord en het token gaan onversleuteld over het "
    "netwerk. Gebruik https als de server dat kan.";

// The overall time-out of the short-lived clients of these flows.
inline constexpr Duration kLoginClientTimeout = std::chrono::seconds(30);

}  // namespace qb
