' A late-bound VBScript client of ZOZAD.  cscript //nologo query.vbs
Set policy = CreateObject("ZOZAD.PolicyProvider")
WScript.Echo "kw_retry_count = " & policy.RetrieveUnsignedLongPolicy("kw_retry_count", 5)
WScript.Echo "kw_server_name = " & policy.RetrieveStringPolicy("kw_server_name", "localhost")
WScript.Echo "kw_sso_enabled = " & policy.RetrieveBoolPolicy("kw_sso_enabled", False)
Set about = CreateObject("ZOZAD.AboutInfoProvider")
WScript.Echo "installed in " & about.GetKWInstallPath()
WScript.Echo "configuration root " & about.GetKWRegistryRoot()
