#include "app/application.h"
#include "app/quit_signals.h"

int main(int argc, char** argv)
{
    // Before any thread starts, so that every thread inherits it.
    aurelin::takeQuitSignals();
    return aurelin::runApplication(argc, argv);
}
