# The RSA key pair of encrypted image packages.
#
# The flash program carries the private key as a constant PEM text; the virtual
# host carries the public key to build packages for tests and the demo. The
# product key is not part of this tree: by default a 1024-bit TEST key pair is
# generated into the build directory once (kept across rebuilds). A build for
# real cards names the product key with -DKAFLASH_PACKAGE_KEY=/path/key.pem
# (PKCS #1 or PKCS #8 PEM, unencrypted).
set(KAFLASH_PACKAGE_KEY "" CACHE FILEPATH
    "PEM private key that decrypts image packages (empty: a generated test key)")

find_program(OPENSSL_CLI openssl REQUIRED)
set(PACKAGE_KEY_DIR ${CMAKE_BINARY_DIR}/package_key)
file(MAKE_DIRECTORY ${PACKAGE_KEY_DIR})

if(KAFLASH_PACKAGE_KEY)
  set(PACKAGE_PRIVATE_PEM ${KAFLASH_PACKAGE_KEY})
  set(PACKAGE_KEY_KIND "the key named by KAFLASH_PACKAGE_KEY")
else()
  set(PACKAGE_PRIVATE_PEM ${PACKAGE_KEY_DIR}/TEST_ONLY_package_key.pem)
  set(PACKAGE_KEY_KIND "a TEST key generated for this build directory, not a product key")
  if(NOT EXISTS ${PACKAGE_PRIVATE_PEM})
    execute_process(COMMAND ${OPENSSL_CLI} genrsa -traditional -out ${PACKAGE_PRIVATE_PEM} 1024
                    RESULT_VARIABLE rc OUTPUT_QUIET ERROR_QUIET)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "openssl genrsa failed: cannot make the test package key")
    endif()
  endif()
endif()

set(PACKAGE_PUBLIC_PEM ${PACKAGE_KEY_DIR}/package_key.pub.pem)
execute_process(COMMAND ${OPENSSL_CLI} rsa -in ${PACKAGE_PRIVATE_PEM} -pubout -out ${PACKAGE_PUBLIC_PEM}
                RESULT_VARIABLE rc OUTPUT_QUIET ERROR_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cannot read the package key ${PACKAGE_PRIVATE_PEM}")
endif()
set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PACKAGE_PRIVATE_PEM})

# Each PEM text becomes a constant in a generated source file.
function(package_key_source pem out symbol)
  file(READ ${pem} text)
  set(content "// Generated from ${pem}: ${PACKAGE_KEY_KIND}.\nextern const char* const ${symbol};\nconst char* const ${symbol} = R\"PEM(${text})PEM\";\n")
  if(EXISTS ${out})
    file(READ ${out} old)
  endif()
  if(NOT "${old}" STREQUAL "${content}")
    file(WRITE ${out} "${content}")
  endif()
endfunction()
package_key_source(${PACKAGE_PRIVATE_PEM} ${PACKAGE_KEY_DIR}/package_private_key.cpp package_key_pem)
package_key_source(${PACKAGE_PUBLIC_PEM} ${PACKAGE_KEY_DIR}/package_public_key.cpp package_public_key_pem)
