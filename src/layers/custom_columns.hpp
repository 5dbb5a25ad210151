#pragma once
// The custom columns of a layer view and their names.

#include <cstddef>
#include <vector>

#include "db/layer_sql.hpp"
#include "layers/layers.hpp"

namespace korvel::layers {

// One column per distinct label of the layer's custom fields, in field order, of the first
// field's kind with that label. Each is named its kind, "_" and the slug of its label; a name
// that another column of the view already has (a source view column, asset_config_id or an
// earlier custom column) gets "_2", "_3", ... Names longer than `maxLength` are cut, the number
// kept, so the server never shortens two names into one.
std::vector<db::CustomColumnSql> CustomColumns(const std::vector<customField>& fields,
                                               size_t maxLength);

}  // namespace korvel::layers
