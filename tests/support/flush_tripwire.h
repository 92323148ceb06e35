#pragma once

namespace aurelin::testing {

// The tripwire for a flush on the main thread (the window's), kept by the preload library
// aurelin_flush_faults (tests/CMakeLists.txt loads it into the tests that run the window or the
// view model): each test of such a program runs armed, and a flush its main thread made fails
// it, naming the call and the file. In a program run without the library nothing is armed.

// Adds the listener that arms the tripwire at each test's start and judges it at its end.
void installFlushTripwire();

// Whether the preload library is in this process.
[[nodiscard]] bool flushTripwireLoaded();

// The main thread means to flush while this lives: a fixture writing its files before the
// loop runs, a test of a flush made where the caller stands.
class MainThreadFlushesMeant {
public:
    MainThreadFlushesMeant();
    ~MainThreadFlushesMeant();
    MainThreadFlushesMeant(const MainThreadFlushesMeant&) = delete;
    MainThreadFlushesMeant& operator=(const MainThreadFlushesMeant&) = delete;
};

} // namespace aurelin::testing
