// The update-signing public key compiled into this program (base64 of a minisign key file).
#pragma once

namespace ksd {

const char* update_pubkey();

}  // namespace ksd
