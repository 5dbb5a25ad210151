#include "platform/gdal_install.hpp"

namespace korvel::platform {

const GDALInstallLayout& HostGDALLayout() {
  return kOSGeo4WLayout;
}

}  // namespace korvel::platform
