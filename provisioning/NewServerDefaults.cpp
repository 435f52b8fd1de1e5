// The adding dialogs' defaults, used on the user interface thread only.
#include "provisioning/NewServerDefaults.h"

namespace {

NewServerDefaults& Defaults() {
    static NewServerDefaults defaults;
    return defaults;
}

} // namespace

const NewServerDefaults& GetNewServerDefaults() {
    return Defaults();
}

void SetNewServerDefaults(const NewServerDefaults& defaults) {
    Defaults() = defaults;
}
