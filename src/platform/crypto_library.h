#pragma once

namespace aurelin::cryptoLibrary {

// Starts libgcrypt, which libraries of the process use on threads of their own: libsecret on the
// key store's, and libssh's constructor inside FFmpeg's opening. Its start is safe only before
// threads use it: a thread whose first call comes while another thread's start runs takes it for
// one in FIPS mode that has not passed its self-tests, and libgcrypt aborts the process. Called
// in main before any thread that could use it exists; the libraries still set it up as they do.
void startBeforeThreads();

} // namespace aurelin::cryptoLibrary
