#pragma once
// Registering a token: ask for it, check it with the service, register this installation as a
// device on first use, and store the token.

#include <istream>
#include <ostream>

#include "platform/secret_store.hpp"
#include "service/api_client.hpp"

namespace korvel::service {

// The registration dialogue over any input and output; `inputFd` is the console descriptor
// behind `input` (or -1) so the token is read without echo on a terminal.
Status runTokenRegistration(HttpClientWrapper& client, std::istream& input, int inputFd,
                            std::ostream& output,
                            platform::SecretStore& store = platform::UserSecretStore());
Result<std::string> promptForToken(std::istream& input, int inputFd, std::ostream& output);
// The stored device identifier, or a new registration sent to the service and saved.
Result<std::string> RegisterDevice(HttpClientWrapper& client);

}  // namespace korvel::service
