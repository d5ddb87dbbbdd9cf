// @ALERT_SERVER@ stays as written in scripts
