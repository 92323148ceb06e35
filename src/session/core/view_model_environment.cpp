#include "session/core/view_model_environment.h"

#include "base/support_paths.h"

namespace aurelin {

ViewModelEnvironment ViewModelEnvironment::system(Clock& clock, UserDefaults& defaults, KeychainBackend& keychain)
{
    return ViewModelEnvironment{clock, defaults, ServiceEndpoints{}, QProcessEnvironment::systemEnvironment(),
                                aurelin::defaultSupportFolder(), keychain};
}

} // namespace aurelin
