// The camera list: an XML exchange file listing servers as cameras (name, connect flag,
// stream address, HTTP port, login ID and password). The export writes every server; the
// import turns each acceptable camera that is not yet a server into one, with a warning for
// every camera it refuses. The file holds passwords in clear, as the format needs them.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "registry/ServerList.h"

// The document's text: declaration, root, export_info with the program, camera_list with one
// camera per server (id counting from 1).
std::string BuildCameraListXml(const std::vector<ServerUserFields>& servers);

// Writes the document atomically with mode 0600; false and `error` (when given) on failure,
// the old file then left as it was.
bool WriteCameraListFile(const std::string& path, const std::vector<ServerUserFields>& servers,
                         std::string* error);

// Bounds of an import, so a huge or hostile file cannot exhaust memory or hang the window.
struct CameraListLimits {
    size_t maxFileBytes = 16u * 1024 * 1024;
    size_t maxCameras = 10000;
};

enum class CameraImportStatus {
    Read,           // the steps hold the outcome of every camera
    LoadFailed,     // unreadable or not XML: "Fail to load the xml file."
    NoCameras,      // no root, camera_list or camera: the import ends silently
    FileTooLarge,   // above maxFileBytes; nothing read
    TooManyCameras, // above maxCameras; nothing imported
};

// One camera's outcome, in document order: a server to add, or the warning it was refused with.
struct CameraImportStep {
    bool add = false;
    ServerUserFields server;
    std::string warning;
};

struct CameraImport {
    CameraImportStatus status = CameraImportStatus::LoadFailed;
    std::vector<CameraImportStep> steps;
};

// Decides for each camera of the document whether it becomes a server. `existing` is the
// server list it goes into; a camera accepted earlier in the same document counts as existing
// for the address and name checks of later ones.
CameraImport ParseCameraList(std::string_view document, const ServerList& existing,
                             const CameraListLimits& limits = {});
// The same for a file, reading at most limits.maxFileBytes of it.
CameraImport ReadCameraListFile(const std::string& path, const ServerList& existing,
                                const CameraListLimits& limits = {});

// The longest login ID or password a record takes, in bytes.
constexpr size_t kMaxLoginBytes = 15;
