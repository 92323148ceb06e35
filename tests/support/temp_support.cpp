#include "temp_support.h"


namespace aurelin::testing {

TempSupport::TempSupport()
{
    defaults_ = std::make_unique<UserDefaults>(defaultsPath());
}

} // namespace aurelin::testing
