#include "platform/gdal_install.hpp"

namespace korvel::platform {

const GDALInstallLayout& HostGDALLayout() {
  return kUnixPrefixLayout;
}

}  // namespace korvel::platform
