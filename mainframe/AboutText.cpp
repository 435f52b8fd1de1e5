/*
 * Words the about box's text around a version fixed at compile time.
 */
#include "mainframe/AboutText.h"

std::string BuildVersion() {
    return VELMOOR_VERSION;
}

std::string AboutBoxText(const std::string& version) {
    return "Velmoor\nVersion " + version + "\n\nManagement console for quevo video servers";
}
