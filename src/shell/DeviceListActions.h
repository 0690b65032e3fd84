#pragma once

#include <functional>
#include <string>
#include <vector>

#include "scan/DeviceRow.h"
#include "toolkit/kwTools.h"

struct AdapterEntry;
class DeviceLists;
class NewDevicesWindow;
class QDialog;
class QWidget;

// The device list's right-click menus and what they lead to: a device's page
// in the external browser, its MAC on the clipboard, a temporary address that
// reaches a device outside the chosen adapter's networks, the list saved to a
// file or compared with a saved one, and the New Devices windows.
//
// Contract: owned by the main window and used on its thread only. Every call
// may run a modal window (a menu, a file dialog, a message box, New Devices),
// and with it the event loop, in which answers may change the lists.
class DeviceListActions {
 public:
  // What the actions use of the window; each is called on its thread.
  struct Window {
    // The adapter chosen now; nullptr when there is none.
    std::function<const AdapterEntry*()> chosenAdapter;
    // The file a list is saved to (save) or compared with; empty when the
    // person cancelled. Empty function: the file dialog.
    std::function<std::string(bool save)> chooseFile;
    // Runs a modal window.
    std::function<void(QDialog&)> runDialog;
    // A free address of a device's /24; empty when every address answered.
    std::function<std::string(const std::string& deviceAddress)> proposeFreeAddress;
    // "Enable Browser Emulation" was chosen.
    std::function<void()> enableEmulation;
    // The window's way to add address to the chosen adapter (Advanced Settings).
    std::function<void(const std::string& address)> addAddress;
  };

  // The name a list is saved under: as chosen when it ends in .json or .csv
  // (in any case), else with the extension of the chosen file type.
  static std::string ListFileName(const std::string& chosen, bool csvChosen);

  // parent: of the dialogs and windows opened; lists: the controller's. Both
  // outlive this.
  DeviceListActions(QWidget& parent, const DeviceLists& lists, Window window);
  DeviceListActions(const DeviceListActions&) = delete;
  DeviceListActions& operator=(const DeviceListActions&) = delete;

  // Takes a copy: while the menu is open, answers may rebuild the list under it.
  void ShowRowMenu(DeviceRow row);
  // A right click beside the rows: what concerns the whole list.
  void ShowListMenu();
  void ShowNewDevices(const std::vector<DeviceRow>& rows);
  // Identities arrived: the New Devices windows open now fill in their rows.
  void TakeIdentities(const std::vector<DeviceRow>& devices);

 private:
  std::string ChooseFile(bool save);
  void SaveList();
  void CompareWithSavedList();
  void CopyMac(const DeviceRow& row);
  bool OutsideChosenAdapter(const DeviceRow& row);
  void AddAddressToReach(const DeviceRow& row);

  QWidget& parent_;
  const DeviceLists& lists_;
  Window window_;
  kwTools tools_;
  // The New Devices windows open now (one may open over another while a
  // sweep ends): identities that arrive fill in their rows too.
  std::vector<NewDevicesWindow*> newDevices_;
};
