#include "session/core/view_model_environment.h"

#include "base/support_paths.h"

namespace aurelin {

ViewModelEnvironment ViewModelEnvironment::system(Clock& clock, UserDefaults& defaults)
{
    return ViewModelEnvironment{clock, defaults, ServiceEndpoints{}, QProcessEnvironment::systemEnvironment(),
                                aurelin::defaultSupportFolder()};
}

} // namespace aurelin
