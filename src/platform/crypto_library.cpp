#include "platform/crypto_library.h"

#include <gcrypt.h>

namespace aurelin::cryptoLibrary {

void startBeforeThreads()
{
    // Its first call starts it; it finishes nothing, so libsecret and libssh still choose their
    // memory handlers and finish the set-up themselves.
    gcry_check_version(nullptr);
}

} // namespace aurelin::cryptoLibrary
