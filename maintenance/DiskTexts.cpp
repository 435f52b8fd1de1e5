// The disk dialog's table of states.
#include "maintenance/DiskTexts.h"

#include <cstdio>

namespace {

// Turns a server's six disk words into the texts and the format permission that the disk dialog
// shows. The functions keep no state: the result depends on the arguments alone, and a status that
// should stay as it was is signalled through statusChanged.
constexpr char kUnknown[] = "Unknown";

} // namespace

// Divides by 1024 twice: 1572864 becomes "1.50", padded to ten characters, then " G". The largest
// count gives 4096.00, so the buffer is ample.
std::string DiskSizeText(uint32_t kilobytes) {
    char text[48];
    std::snprintf(text, sizeof text, "%10.2f G", static_cast<double>(kilobytes) / 1048576.0);
    return text;
}

// Looks at the state word only, so a finished format waiting for its reboot (phase sub-state 5)
// still counts as running.
bool DiskFormatting(int32_t state) {
    return state == DISK_FORMATTING || state == DISK_FORMATTING_PHASE;
}

// Starts from unknown sizes and no format; each case overrides just what its state makes known.
DiskDisplay DiskDisplayFor(const std::array<int32_t, 6>& disk) {
    DiskDisplay show;
    show.size = kUnknown;
    show.freeSpace = kUnknown;
    const int32_t sub = disk[1];
    // The size words are unsigned: a disk of 2 TiB or more has the top bit set.
    const std::string size = DiskSizeText(static_cast<uint32_t>(disk[4]));
    switch (disk[0]) {
    case DISK_ERROR:
        show.status = "Disk error detected";
        break;
    case DISK_NONE:
        show.status = "No disk";
        break;
    case DISK_FORMAT_NEEDED:
    case DISK_FORMAT_NEEDED_2:
        show.status = "Disk format needed";
        show.size = size;
        show.formatEnabled = true;
        break;
    case DISK_USB:
        // An unlisted sub-state changes only the text; sizes and format permission are the same
        // for all three.
        show.status = sub == 1   ? "USB Disk available (Using FAT32 file system, format is "
                                   "recommanded)"
                      : sub == 3 ? "USB Disk available"
                                 : "Unknown disk type detected";
        show.size = size;
        // The one state with a free space figure. A word of -1073741824 is read as 3221225472 and
        // shown as 3072.00 G.
        show.freeSpace = DiskSizeText(static_cast<uint32_t>(disk[5]));
        show.formatEnabled = true;
        break;
    case DISK_FORMATTING:
        show.status = "Disk formatting : Progressing...";
        show.size = size;
        break;
    case DISK_FORMATTING_PHASE:
        // Set ahead of the inner switch, so the size shows for every sub-state.
        show.size = size;
        switch (sub) {
        case 0:
            show.status = "Disk formatting : Starting...";
            break;
        case 1:
            show.status = "Disk formatting : Progressing...";
            break;
        case 2:
            // Words of 12 and 96 give "12/96".
            show.status = "Disk formatting : Writing inode tables " + std::to_string(disk[2]) +
                          "/" + std::to_string(disk[3]);
            break;
        case 3:
            show.status = "Disk formatting : Creating journal...";
            break;
        case 4:
            show.status = "Disk formatting : Writing Superblocks";
            break;
        case 5:
            show.status = "Disk format done, please wait for reboot";
            break;
        default:
            // The status is left empty here; without this flag the dialog would blank its label.
            show.statusChanged = false;
            break;
        }
        break;
    case DISK_SEARCHING:
        show.status = "Searching Disk information";
        break;
    case DISK_REMOVED:
        show.status = "Disk removed or in abnormal state";
        show.formatEnabled = true;
        break;
    case DISK_ENCODER_ONLY:
        show.status = "Recording is supported only in encoder mode";
        show.formatEnabled = true;
        break;
    case DISK_MOUNTING:
        show.status = "Mounting and Recovering Disk...";
        show.size = size;
        show.formatEnabled = true;
        break;
    // Unlike an unlisted sub-state, an unlisted state does replace the old status.
    default:
        show.status = kUnknown;
        break;
    }
    return show;
}
