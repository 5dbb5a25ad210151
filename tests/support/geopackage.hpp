#pragma once
// Reading an exported GeoPackage with Debian's own ogrinfo, as a user checks one.

#include <string>
#include <vector>

namespace korvel::testing {

// The values of the one text column `v` that `sql` selects from the GeoPackage (a failed
// ogrinfo fails the test).
std::vector<std::string> GeoPackageValues(const std::string& path, const std::string& sql);
// Its spatial layers as "<layer>:<geometry type>:<SRID>", in name order.
std::vector<std::string> GeoPackageLayers(const std::string& path);
// The rows of each of `layers` as "<layer>:<rows>", in the order given.
std::vector<std::string> GeoPackageRows(const std::string& path,
                                        const std::vector<std::string>& layers);

}  // namespace korvel::testing
