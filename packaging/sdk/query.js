// A late-bound JScript client of ZOZAD.  cscript //nologo query.js
var policy = new ActiveXObject("ZOZAD.PolicyProvider");
WScript.Echo("kw_retry_count = " + policy.RetrieveUnsignedLongPolicy("kw_retry_count", 5));
WScript.Echo("kw_server_name = " + policy.RetrieveStringPolicy("kw_server_name", "localhost"));
WScript.Echo("kw_sso_enabled = " + policy.RetrieveBoolPolicy("kw_sso_enabled", false));
var about = new ActiveXObject("ZOZAD.AboutInfoProvider");
WScript.Echo("installed in " + about.GetKWInstallPath());
WScript.Echo("configuration root " + about.GetKWRegistryRoot());
