// The main window's adder for the IP discovery dialog's "Add Server": one device through the
// add-server dialog, two or more through the add-selected-servers dialog, over `parent`.
// Returns the number of servers added.
#pragma once

#include <vector>

#include "connection/Discovery.h"

class IConsoleFrame;
class QWidget;

int AddDiscoveredServers(IConsoleFrame& frame, QWidget* parent,
                         const std::vector<DiscoveryDeviceInfo>& devices);
