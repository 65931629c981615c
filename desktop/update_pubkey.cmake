# Writes the source that carries the update-signing public key (KEY_FILE -> OUT).
file(READ ${KEY_FILE} key)
string(STRIP "${key}" key)
if(NOT key MATCHES "^[A-Za-z0-9+/=]+$")
  message(FATAL_ERROR "update key in ${KEY_FILE} is not base64")
endif()
file(WRITE ${OUT}.tmp "// Generated: the update-signing public key this program trusts.\n#include \"shell/update_key.h\"\n\nnamespace ksd {\nconst char* update_pubkey() { return \"${key}\"; }\n}  // namespace ksd\n")
file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)
