<qgis styleCategories="LayerConfiguration|Symbology|Labeling|Fields|Forms|AttributeTable" labelsEnabled="0" readOnly="1" version="3.44.12-Solothurn">
 <renderer-v2 type="categorizedSymbol" attr="condition_label" symbollevels="0" forceraster="0" enableorderby="0" referencescale="-1">
  <categories>
   <category value="Very good" symbol="0" label="Very good" render="true"></category>
   <category value="Poor" symbol="1" label="Poor" render="true"></category>
   <category value="" symbol="2" label="No condition" render="true"></category>
  </categories>
  <symbols>
   <symbol type="line" name="0" alpha="1" clip_to_extent="1" force_rhr="0">
    <layer class="SimpleLine" enabled="1" locked="0" pass="0">
     <Option type="Map">
      <Option type="QString" name="capstyle" value="round"></Option>
      <Option type="QString" name="draw_inside_polygon" value="0"></Option>
      <Option type="QString" name="joinstyle" value="round"></Option>
      <Option type="QString" name="line_color" value="26,150,65,255"></Option>
      <Option type="QString" name="line_style" value="solid"></Option>
      <Option type="QString" name="line_width" value="0.8"></Option>
      <Option type="QString" name="line_width_unit" value="MM"></Option>
      <Option type="QString" name="offset" value="0"></Option>
      <Option type="QString" name="offset_unit" value="MM"></Option>
      <Option type="QString" name="use_custom_dash" value="0"></Option>
     </Option>
    </layer>
   </symbol>
   <symbol type="line" name="1" alpha="1" clip_to_extent="1" force_rhr="0">
    <layer class="SimpleLine" enabled="1" locked="0" pass="0">
     <Option type="Map">
      <Option type="QString" name="capstyle" value="round"></Option>
      <Option type="QString" name="draw_inside_polygon" value="0"></Option>
      <Option type="QString" name="joinstyle" value="round"></Option>
      <Option type="QString" name="line_color" value="253,174,97,255"></Option>
      <Option type="QString" name="line_style" value="solid"></Option>
      <Option type="QString" name="line_width" value="0.8"></Option>
      <Option type="QString" name="line_width_unit" value="MM"></Option>
      <Option type="QString" name="offset" value="0"></Option>
      <Option type="QString" name="offset_unit" value="MM"></Option>
      <Option type="QString" name="use_custom_dash" value="0"></Option>
     </Option>
    </layer>
   </symbol>
   <symbol type="line" name="2" alpha="1" clip_to_extent="1" force_rhr="0">
    <layer class="SimpleLine" enabled="1" locked="0" pass="0">
     <Option type="Map">
      <Option type="QString" name="capstyle" value="round"></Option>
      <Option type="QString" name="draw_inside_polygon" value="0"></Option>
      <Option type="QString" name="joinstyle" value="round"></Option>
      <Option type="QString" name="line_color" value="150,150,150,255"></Option>
      <Option type="QString" name="line_style" value="solid"></Option>
      <Option type="QString" name="line_width" value="0.8"></Option>
      <Option type="QString" name="line_width_unit" value="MM"></Option>
      <Option type="QString" name="offset" value="0"></Option>
      <Option type="QString" name="offset_unit" value="MM"></Option>
      <Option type="QString" name="use_custom_dash" value="0"></Option>
     </Option>
    </layer>
   </symbol>
  </symbols>
  <source-symbol>
   <symbol type="line" name="0" alpha="1" clip_to_extent="1" force_rhr="0">
    <layer class="SimpleLine" enabled="1" locked="0" pass="0">
     <Option type="Map">
      <Option type="QString" name="capstyle" value="round"></Option>
      <Option type="QString" name="draw_inside_polygon" value="0"></Option>
      <Option type="QString" name="joinstyle" value="round"></Option>
      <Option type="QString" name="line_color" value="150,150,150,255"></Option>
      <Option type="QString" name="line_style" value="solid"></Option>
      <Option type="QString" name="line_width" value="0.8"></Option>
      <Option type="QString" name="line_width_unit" value="MM"></Option>
      <Option type="QString" name="offset" value="0"></Option>
      <Option type="QString" name="offset_unit" value="MM"></Option>
      <Option type="QString" name="use_custom_dash" value="0"></Option>
     </Option>
    </layer>
   </symbol>
  </source-symbol>
  <colorramp type="gradient" name="[source]">
   <Option type="Map">
    <Option type="QString" name="color1" value="26,150,65,255"></Option>
    <Option type="QString" name="color2" value="215,25,28,255"></Option>
    <Option type="QString" name="discrete" value="0"></Option>
    <Option type="QString" name="rampType" value="gradient"></Option>
    <Option type="QString" name="stops" value="0.25;166,217,106,255:0.5;230,194,41,255:0.75;253,174,97,255"></Option>
   </Option>
  </colorramp>
  <rotation></rotation>
  <sizescale></sizescale>
 </renderer-v2>
 <labeling type="simple">
  <settings calloutType="simple">
   <text-style fieldName="component_description" isExpression="0" fontSize="8" fontSizeUnit="Point" textColor="50,50,50,255" textOpacity="1">
    <text-buffer bufferDraw="1" bufferSize="0.8" bufferSizeUnits="MM" bufferColor="255,255,255,255" bufferOpacity="1"></text-buffer>
   </text-style>
   <placement placement="2" placementFlags="10"></placement>
   <rendering scaleVisibility="1" scaleMin="1" scaleMax="5000"></rendering>
  </settings>
 </labeling>
 <fieldConfiguration>
  <field name="fid" configurationFlags="NoFlag">
   <editWidget type="TextEdit"></editWidget>
  </field>
  <field name="component_record_id" configurationFlags="NoFlag">
   <editWidget type="TextEdit"></editWidget>
  </field>
  <field name="asset_record_id" configurationFlags="NoFlag">
   <editWidget type="TextEdit"></editWidget>
  </field>
  <field name="component_config_id" configurationFlags="NoFlag">
   <editWidget type="TextEdit"></editWidget>
  </field>
  <field name="component_description" configurationFlags="NoFlag">
   <editWidget type="TextEdit"></editWidget>
  </field>
  <field name="asset_class" configurationFlags="NoFlag">
   <editWidget type="TextEdit"></editWidget>
  </field>
  <field name="asset_type" configurationFlags="NoFlag">
   <editWidget type="TextEdit"></editWidget>
  </field>
  <field name="asset_subtype" configurationFlags="NoFlag">
   <editWidget type="TextEdit"></editWidget>
  </field>
  <field name="asset_group" configurationFlags="NoFlag">
   <editWidget type="TextEdit"></editWidget>
  </field>
  <field name="component_group" configurationFlags="NoFlag">
   <editWidget type="TextEdit"></editWidget>
  </field>
  <field name="component_custom_data" configurationFlags="NoFlag">
   <editWidget type="TextEdit"></editWidget>
  </field>
  <field name="shape_record_id" configurationFlags="NoFlag">
   <editWidget type="TextEdit"></editWidget>
  </field>
  <field name="published_at" configurationFlags="NoFlag">
   <editWidget type="TextEdit"></editWidget>
  </field>
  <field name="asset_description" configurationFlags="NoFlag">
   <editWidget type="TextEdit"></editWidget>
  </field>
  <field name="asset_custom_data" configurationFlags="NoFlag">
   <editWidget type="TextEdit"></editWidget>
  </field>
  <field name="shape_type" configurationFlags="NoFlag">
   <editWidget type="TextEdit"></editWidget>
  </field>
  <field name="component_status_code" configurationFlags="NoFlag">
   <editWidget type="TextEdit"></editWidget>
  </field>
  <field name="condition_label" configurationFlags="NoFlag">
   <editWidget type="TextEdit"></editWidget>
  </field>
  <field name="condition_raw" configurationFlags="NoFlag">
   <editWidget type="TextEdit"></editWidget>
  </field>
  <field name="condition_function_id" configurationFlags="NoFlag">
   <editWidget type="TextEdit"></editWidget>
  </field>
  <field name="condition_factors" configurationFlags="NoFlag">
   <editWidget type="TextEdit"></editWidget>
  </field>
  <field name="condition_information" configurationFlags="NoFlag">
   <editWidget type="TextEdit"></editWidget>
  </field>
  <field name="condition_modified_at" configurationFlags="NoFlag">
   <editWidget type="TextEdit"></editWidget>
  </field>
  <field name="condition_modified_by" configurationFlags="NoFlag">
   <editWidget type="TextEdit"></editWidget>
  </field>
  <field name="treatment_uid" configurationFlags="NoFlag">
   <editWidget type="TextEdit"></editWidget>
  </field>
  <field name="treatment_label" configurationFlags="NoFlag">
   <editWidget type="TextEdit"></editWidget>
  </field>
  <field name="treatment_description" configurationFlags="NoFlag">
   <editWidget type="TextEdit"></editWidget>
  </field>
  <field name="treatment_cost_units" configurationFlags="NoFlag">
   <editWidget type="TextEdit"></editWidget>
  </field>
  <field name="treatment_unit_of_measure" configurationFlags="NoFlag">
   <editWidget type="TextEdit"></editWidget>
  </field>
  <field name="treatment_unit_rate" configurationFlags="NoFlag">
   <editWidget type="TextEdit"></editWidget>
  </field>
  <field name="treatment_cost_method" configurationFlags="NoFlag">
   <editWidget type="TextEdit"></editWidget>
  </field>
  <field name="treatment_cost_label" configurationFlags="NoFlag">
   <editWidget type="TextEdit"></editWidget>
  </field>
  <field name="treatment_default_life" configurationFlags="NoFlag">
   <editWidget type="TextEdit"></editWidget>
  </field>
  <field name="next_treatment_description" configurationFlags="NoFlag">
   <editWidget type="TextEdit"></editWidget>
  </field>
  <field name="next_treatment_reason" configurationFlags="NoFlag">
   <editWidget type="TextEdit"></editWidget>
  </field>
  <field name="next_treatment_fixed_price" configurationFlags="NoFlag">
   <editWidget type="TextEdit"></editWidget>
  </field>
  <field name="next_treatment_cost_units_override" configurationFlags="NoFlag">
   <editWidget type="TextEdit"></editWidget>
  </field>
  <field name="next_treatment_cost_unit_factor" configurationFlags="NoFlag">
   <editWidget type="TextEdit"></editWidget>
  </field>
  <field name="next_treatment_expected_date" configurationFlags="NoFlag">
   <editWidget type="TextEdit"></editWidget>
  </field>
  <field name="next_treatment_type" configurationFlags="NoFlag">
   <editWidget type="TextEdit"></editWidget>
  </field>
  <field name="next_treatment_uid" configurationFlags="NoFlag">
   <editWidget type="TextEdit"></editWidget>
  </field>
  <field name="next_treatment_label" configurationFlags="NoFlag">
   <editWidget type="TextEdit"></editWidget>
  </field>
  <field name="next_treatment_unit_of_measure" configurationFlags="NoFlag">
   <editWidget type="TextEdit"></editWidget>
  </field>
  <field name="next_treatment_unit_rate" configurationFlags="NoFlag">
   <editWidget type="TextEdit"></editWidget>
  </field>
  <field name="next_treatment_cost_units" configurationFlags="NoFlag">
   <editWidget type="TextEdit"></editWidget>
  </field>
  <field name="next_treatment_type_label" configurationFlags="NoFlag">
   <editWidget type="TextEdit"></editWidget>
  </field>
  <field name="next_treatment_cost_units_label" configurationFlags="NoFlag">
   <editWidget type="TextEdit"></editWidget>
  </field>
  <field name="next_treatment_cost_label" configurationFlags="NoFlag">
   <editWidget type="TextEdit"></editWidget>
  </field>
  <field name="asset_config_id" configurationFlags="NoFlag">
   <editWidget type="TextEdit"></editWidget>
  </field>
  <field name="Pipe Material [Asset]" configurationFlags="NoFlag">
   <editWidget type="TextEdit"></editWidget>
  </field>
 </fieldConfiguration>
 <aliases>
  <alias field="fid" index="0" name="Fid"></alias>
  <alias field="component_record_id" index="1" name="Component Record ID"></alias>
  <alias field="asset_record_id" index="2" name="Asset Record ID"></alias>
  <alias field="component_config_id" index="3" name="Component Config ID"></alias>
  <alias field="component_description" index="4" name="Component Description"></alias>
  <alias field="asset_class" index="5" name="Asset Class"></alias>
  <alias field="asset_type" index="6" name="Asset Type"></alias>
  <alias field="asset_subtype" index="7" name="Asset Subtype"></alias>
  <alias field="asset_group" index="8" name="Asset Group"></alias>
  <alias field="component_group" index="9" name="Component Group"></alias>
  <alias field="component_custom_data" index="10" name="Component Custom Data"></alias>
  <alias field="shape_record_id" index="11" name="Shape Record ID"></alias>
  <alias field="published_at" index="12" name="Published At"></alias>
  <alias field="asset_description" index="13" name="Asset Description"></alias>
  <alias field="asset_custom_data" index="14" name="Asset Custom Data"></alias>
  <alias field="shape_type" index="15" name="Shape Type"></alias>
  <alias field="component_status_code" index="16" name="Component Status Code"></alias>
  <alias field="condition_label" index="17" name="Condition Label"></alias>
  <alias field="condition_raw" index="18" name="Condition Raw"></alias>
  <alias field="condition_function_id" index="19" name="Condition Function ID"></alias>
  <alias field="condition_factors" index="20" name="Condition Factors"></alias>
  <alias field="condition_information" index="21" name="Condition Information"></alias>
  <alias field="condition_modified_at" index="22" name="Condition Modified At"></alias>
  <alias field="condition_modified_by" index="23" name="Condition Modified By"></alias>
  <alias field="treatment_uid" index="24" name="Treatment Uid"></alias>
  <alias field="treatment_label" index="25" name="Treatment Label"></alias>
  <alias field="treatment_description" index="26" name="Treatment Description"></alias>
  <alias field="treatment_cost_units" index="27" name="Treatment Cost Units"></alias>
  <alias field="treatment_unit_of_measure" index="28" name="Treatment Unit Of Measure"></alias>
  <alias field="treatment_unit_rate" index="29" name="Treatment Unit Rate"></alias>
  <alias field="treatment_cost_method" index="30" name="Treatment Cost Method"></alias>
  <alias field="treatment_cost_label" index="31" name="Treatment Cost Label"></alias>
  <alias field="treatment_default_life" index="32" name="Treatment Default Life"></alias>
  <alias field="next_treatment_description" index="33" name="Next Treatment Description"></alias>
  <alias field="next_treatment_reason" index="34" name="Next Treatment Reason"></alias>
  <alias field="next_treatment_fixed_price" index="35" name="Next Treatment Fixed Price"></alias>
  <alias field="next_treatment_cost_units_override" index="36" name="Next Treatment Cost Units Override"></alias>
  <alias field="next_treatment_cost_unit_factor" index="37" name="Next Treatment Cost Unit Factor"></alias>
  <alias field="next_treatment_expected_date" index="38" name="Next Treatment Expected Date"></alias>
  <alias field="next_treatment_type" index="39" name="Next Treatment Type"></alias>
  <alias field="next_treatment_uid" index="40" name="Next Treatment Uid"></alias>
  <alias field="next_treatment_label" index="41" name="Next Treatment Label"></alias>
  <alias field="next_treatment_unit_of_measure" index="42" name="Next Treatment Unit Of Measure"></alias>
  <alias field="next_treatment_unit_rate" index="43" name="Next Treatment Unit Rate"></alias>
  <alias field="next_treatment_cost_units" index="44" name="Next Treatment Cost Units"></alias>
  <alias field="next_treatment_type_label" index="45" name="Next Treatment Type Label"></alias>
  <alias field="next_treatment_cost_units_label" index="46" name="Next Treatment Cost Units Label"></alias>
  <alias field="next_treatment_cost_label" index="47" name="Next Treatment Cost Label"></alias>
  <alias field="asset_config_id" index="48" name="Asset Config ID"></alias>
  <alias field="Pipe Material [Asset]" index="49" name="Pipe Material [Asset]"></alias>
 </aliases>
 <expressionfields>
  <field name="Pipe Material [Asset]" expression="to_string(map_get(from_json(&#34;asset_custom_data&#34;), &#39;Pipe Material&#39;))" type="10" typeName="text" subType="0" length="-1" precision="0" comment=""></field>
 </expressionfields>
 <editable>
  <field name="fid" editable="0"></field>
  <field name="component_record_id" editable="0"></field>
  <field name="asset_record_id" editable="0"></field>
  <field name="component_config_id" editable="0"></field>
  <field name="component_description" editable="0"></field>
  <field name="asset_class" editable="0"></field>
  <field name="asset_type" editable="0"></field>
  <field name="asset_subtype" editable="0"></field>
  <field name="asset_group" editable="0"></field>
  <field name="component_group" editable="0"></field>
  <field name="component_custom_data" editable="0"></field>
  <field name="shape_record_id" editable="0"></field>
  <field name="published_at" editable="0"></field>
  <field name="asset_description" editable="0"></field>
  <field name="asset_custom_data" editable="0"></field>
  <field name="shape_type" editable="0"></field>
  <field name="component_status_code" editable="0"></field>
  <field name="condition_label" editable="0"></field>
  <field name="condition_raw" editable="0"></field>
  <field name="condition_function_id" editable="0"></field>
  <field name="condition_factors" editable="0"></field>
  <field name="condition_information" editable="0"></field>
  <field name="condition_modified_at" editable="0"></field>
  <field name="condition_modified_by" editable="0"></field>
  <field name="treatment_uid" editable="0"></field>
  <field name="treatment_label" editable="0"></field>
  <field name="treatment_description" editable="0"></field>
  <field name="treatment_cost_units" editable="0"></field>
  <field name="treatment_unit_of_measure" editable="0"></field>
  <field name="treatment_unit_rate" editable="0"></field>
  <field name="treatment_cost_method" editable="0"></field>
  <field name="treatment_cost_label" editable="0"></field>
  <field name="treatment_default_life" editable="0"></field>
  <field name="next_treatment_description" editable="0"></field>
  <field name="next_treatment_reason" editable="0"></field>
  <field name="next_treatment_fixed_price" editable="0"></field>
  <field name="next_treatment_cost_units_override" editable="0"></field>
  <field name="next_treatment_cost_unit_factor" editable="0"></field>
  <field name="next_treatment_expected_date" editable="0"></field>
  <field name="next_treatment_type" editable="0"></field>
  <field name="next_treatment_uid" editable="0"></field>
  <field name="next_treatment_label" editable="0"></field>
  <field name="next_treatment_unit_of_measure" editable="0"></field>
  <field name="next_treatment_unit_rate" editable="0"></field>
  <field name="next_treatment_cost_units" editable="0"></field>
  <field name="next_treatment_type_label" editable="0"></field>
  <field name="next_treatment_cost_units_label" editable="0"></field>
  <field name="next_treatment_cost_label" editable="0"></field>
  <field name="asset_config_id" editable="0"></field>
  <field name="Pipe Material [Asset]" editable="0"></field>
 </editable>
 <attributetableconfig actionWidgetStyle="dropDown" sortExpression="&#34;fid&#34;" sortOrder="0">
  <columns>
   <column name="fid" type="field" width="-1" hidden="1"></column>
   <column name="component_record_id" type="field" width="-1" hidden="0"></column>
   <column name="asset_record_id" type="field" width="-1" hidden="0"></column>
   <column name="component_config_id" type="field" width="-1" hidden="1"></column>
   <column name="component_description" type="field" width="-1" hidden="0"></column>
   <column name="asset_class" type="field" width="-1" hidden="0"></column>
   <column name="asset_type" type="field" width="-1" hidden="0"></column>
   <column name="asset_subtype" type="field" width="-1" hidden="0"></column>
   <column name="asset_group" type="field" width="-1" hidden="0"></column>
   <column name="component_group" type="field" width="-1" hidden="0"></column>
   <column name="component_custom_data" type="field" width="-1" hidden="1"></column>
   <column name="shape_record_id" type="field" width="-1" hidden="0"></column>
   <column name="published_at" type="field" width="-1" hidden="1"></column>
   <column name="asset_description" type="field" width="-1" hidden="0"></column>
   <column name="asset_custom_data" type="field" width="-1" hidden="1"></column>
   <column name="shape_type" type="field" width="-1" hidden="1"></column>
   <column name="component_status_code" type="field" width="-1" hidden="0"></column>
   <column name="condition_label" type="field" width="-1" hidden="0"></column>
   <column name="condition_raw" type="field" width="-1" hidden="0"></column>
   <column name="condition_function_id" type="field" width="-1" hidden="1"></column>
   <column name="condition_factors" type="field" width="-1" hidden="1"></column>
   <column name="condition_information" type="field" width="-1" hidden="1"></column>
   <column name="condition_modified_at" type="field" width="-1" hidden="0"></column>
   <column name="condition_modified_by" type="field" width="-1" hidden="1"></column>
   <column name="treatment_uid" type="field" width="-1" hidden="1"></column>
   <column name="treatment_label" type="field" width="-1" hidden="0"></column>
   <column name="treatment_description" type="field" width="-1" hidden="0"></column>
   <column name="treatment_cost_units" type="field" width="-1" hidden="0"></column>
   <column name="treatment_unit_of_measure" type="field" width="-1" hidden="0"></column>
   <column name="treatment_unit_rate" type="field" width="-1" hidden="0"></column>
   <column name="treatment_cost_method" type="field" width="-1" hidden="1"></column>
   <column name="treatment_cost_label" type="field" width="-1" hidden="0"></column>
   <column name="treatment_default_life" type="field" width="-1" hidden="0"></column>
   <column name="next_treatment_description" type="field" width="-1" hidden="0"></column>
   <column name="next_treatment_reason" type="field" width="-1" hidden="0"></column>
   <column name="next_treatment_fixed_price" type="field" width="-1" hidden="1"></column>
   <column name="next_treatment_cost_units_override" type="field" width="-1" hidden="1"></column>
   <column name="next_treatment_cost_unit_factor" type="field" width="-1" hidden="1"></column>
   <column name="next_treatment_expected_date" type="field" width="-1" hidden="0"></column>
   <column name="next_treatment_type" type="field" width="-1" hidden="1"></column>
   <column name="next_treatment_uid" type="field" width="-1" hidden="1"></column>
   <column name="next_treatment_label" type="field" width="-1" hidden="1"></column>
   <column name="next_treatment_unit_of_measure" type="field" width="-1" hidden="1"></column>
   <column name="next_treatment_unit_rate" type="field" width="-1" hidden="1"></column>
   <column name="next_treatment_cost_units" type="field" width="-1" hidden="1"></column>
   <column name="next_treatment_type_label" type="field" width="-1" hidden="0"></column>
   <column name="next_treatment_cost_units_label" type="field" width="-1" hidden="0"></column>
   <column name="next_treatment_cost_label" type="field" width="-1" hidden="0"></column>
   <column name="asset_config_id" type="field" width="-1" hidden="1"></column>
   <column name="Pipe Material [Asset]" type="field" width="-1" hidden="0"></column>
   <column type="actions" width="-1" hidden="1"></column>
  </columns>
 </attributetableconfig>
 <editorlayout>tablayout</editorlayout>
 <attributeEditorForm>
  <attributeEditorField name="component_record_id" index="1" showLabel="1"></attributeEditorField>
  <attributeEditorField name="asset_record_id" index="2" showLabel="1"></attributeEditorField>
  <attributeEditorField name="shape_record_id" index="11" showLabel="1"></attributeEditorField>
  <attributeEditorField name="asset_description" index="13" showLabel="1"></attributeEditorField>
  <attributeEditorField name="component_description" index="4" showLabel="1"></attributeEditorField>
  <attributeEditorField name="asset_class" index="5" showLabel="1"></attributeEditorField>
  <attributeEditorField name="asset_type" index="6" showLabel="1"></attributeEditorField>
  <attributeEditorField name="asset_subtype" index="7" showLabel="1"></attributeEditorField>
  <attributeEditorField name="asset_group" index="8" showLabel="1"></attributeEditorField>
  <attributeEditorField name="component_group" index="9" showLabel="1"></attributeEditorField>
  <attributeEditorField name="component_status_code" index="16" showLabel="1"></attributeEditorField>
  <attributeEditorField name="condition_label" index="17" showLabel="1"></attributeEditorField>
  <attributeEditorField name="condition_raw" index="18" showLabel="1"></attributeEditorField>
  <attributeEditorField name="condition_modified_at" index="22" showLabel="1"></attributeEditorField>
  <attributeEditorField name="treatment_label" index="25" showLabel="1"></attributeEditorField>
  <attributeEditorField name="treatment_description" index="26" showLabel="1"></attributeEditorField>
  <attributeEditorField name="treatment_cost_units" index="27" showLabel="1"></attributeEditorField>
  <attributeEditorField name="treatment_unit_of_measure" index="28" showLabel="1"></attributeEditorField>
  <attributeEditorField name="treatment_unit_rate" index="29" showLabel="1"></attributeEditorField>
  <attributeEditorField name="treatment_cost_label" index="31" showLabel="1"></attributeEditorField>
  <attributeEditorField name="treatment_default_life" index="32" showLabel="1"></attributeEditorField>
  <attributeEditorField name="next_treatment_description" index="33" showLabel="1"></attributeEditorField>
  <attributeEditorField name="next_treatment_reason" index="34" showLabel="1"></attributeEditorField>
  <attributeEditorField name="next_treatment_expected_date" index="38" showLabel="1"></attributeEditorField>
  <attributeEditorField name="next_treatment_type_label" index="45" showLabel="1"></attributeEditorField>
  <attributeEditorField name="next_treatment_cost_units_label" index="46" showLabel="1"></attributeEditorField>
  <attributeEditorField name="next_treatment_cost_label" index="47" showLabel="1"></attributeEditorField>
  <attributeEditorField name="Pipe Material [Asset]" index="49" showLabel="1"></attributeEditorField>
 </attributeEditorForm>
 <previewExpression>COALESCE(&#34;component_description&#34;, &#39;&lt;NULL&gt;&#39;)</previewExpression>
 <layerGeometryType>1</layerGeometryType>
</qgis>