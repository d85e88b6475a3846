/*
 * Shared pieces of the toolkit-free window: Load raises the Form_Load handler only when one is
 * set, and property_not_supported builds the failure a control throws.
 */
#include "app/config_window.h"

#include "platform/failure.h"
#include "platform/process_identity.h"

ConfigWindow::~ConfigWindow() = default;

void ConfigWindow::Load() {
  if (events.Form_Load) events.Form_Load();
}

Failure property_not_supported(const std::string& property) {
  return Failure(errnum::kPropertyNotSupported, quendrel::program_file_name(),
                 "Object doesn't support this property or method (" + property + ")");
}
