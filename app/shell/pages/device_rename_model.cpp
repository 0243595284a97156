/*
 * Holds a device's name and group while they are edited and saves both in one change. The save()
 * method checks trimmed copies, then waits on the workspace; the fields keep the text as typed.
 */
#include "app/shell/pages/device_rename_model.hpp"

#include "app/core/l10n.hpp"
#include "app/core/workspace.hpp"
#include "app/shell/pages/devices_page_messages.hpp"
#include "platform/text/trim.hpp"

namespace quvo::app {

using quvo::text::trimmed;

using nlohmann::json;

namespace {

// A missing key, a null or a number gives an empty string, so such a field starts blank.
std::string textOf(const json &device, const char *key) {
  auto it = device.find(key);
  return it != device.end() && it->is_string() ? it->get<std::string>() : std::string();
}

json renameChange(const std::string &name, const std::string &group) {
  json change = json::object();
  change["name"] = name;
  change["group"] = group;
  return change;
}

}  // namespace

DeviceRenameModel::DeviceRenameModel(Workspace &workspace, const json &device)
    : workspace_(workspace),
      id_(textOf(device, "id")),
      name_(textOf(device, "name")),
      group_(textOf(device, "group_name")) {}

const AppLocalizations &DeviceRenameModel::l10n() const { return l10nFor(workspace_.arabic()); }

std::string DeviceRenameModel::saveLabel() const {
  return std::string(l10n()(saving_ ? msg::kSaving : msg::kSaveChanges));
}

quvo::async::Task<bool> DeviceRenameModel::save() {
  if (saving_) {
    co_return false;
  }
  const std::string name = trimmed(name_);
  const std::string group = trimmed(group_);
  nameError_.reset();
  groupError_.reset();
  // Both fields are checked before returning, so two blank ones show both messages at once.
  if (name.empty()) {
    nameError_ = std::string(l10n()(msg::kEnterDeviceName));
  }
  if (group.empty()) {
    groupError_ = std::string(l10n()(msg::kEnterGroup));
  }
  if (nameError_ || groupError_) {
    notifyListeners();
    co_return false;
  }
  saving_ = true;
  error_.reset();
  notifyListeners();
  // The model may be destroyed during the wait; an expired life_ means that no member may be read
  // or written.
  std::weak_ptr<int> life = life_;
  const bool ok = co_await workspace_.run(workspace_.updateDevice(id_, renameChange(name, group)));
  if (life.expired()) {
    co_return false;
  }
  saving_ = false;
  // The reason is read from the workspace, since run() answers only true or false.
  if (!ok && workspace_.error()) {
    error_ = errorText(*workspace_.error(), workspace_.arabic());
  }
  notifyListeners();
  co_return ok;
}

}  // namespace quvo::app
