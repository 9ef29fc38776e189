# The test signer of zsp plug-ins: an SM2 key and a self-signed certificate made once in the
# build tree. The test build trusts it as the second signer; the plug-in build signs with it.
set(MW_TEST_PLUGIN_DIR ${PROJECT_BINARY_DIR}/testing/plugins)
set(MW_TEST_SIGNER_KEY ${MW_TEST_PLUGIN_DIR}/signer/test_signer_key.pem)
set(MW_TEST_SIGNER_CERT ${MW_TEST_PLUGIN_DIR}/signer/test_signer.pem)
set(MW_TEST_ZSP_DIR ${MW_TEST_PLUGIN_DIR}/zsp)
if(NOT EXISTS ${MW_TEST_SIGNER_CERT})
  file(MAKE_DIRECTORY ${MW_TEST_PLUGIN_DIR}/signer)
  execute_process(
    COMMAND openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:SM2 -out ${MW_TEST_SIGNER_KEY}
    RESULT_VARIABLE rc1 OUTPUT_QUIET ERROR_QUIET)
  execute_process(
    COMMAND openssl req -x509 -new -key ${MW_TEST_SIGNER_KEY} -sm3
            -sigopt distid:1234567812345678 -subj "/CN=zsp test signer" -days 3650
            -out ${MW_TEST_SIGNER_CERT}
    RESULT_VARIABLE rc2 OUTPUT_QUIET ERROR_QUIET)
  if(NOT rc1 EQUAL 0 OR NOT rc2 EQUAL 0)
    message(FATAL_ERROR "cannot make the zsp test signer with the openssl command line")
  endif()
endif()
