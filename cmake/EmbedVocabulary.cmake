# Embeds the built-in vocabularies in the core library, each after checking
# that the file is the published one. Nothing is read from disk at run time.
set(PP_EMBEDDED_VOCABULARY_TEMPLATE ${CMAKE_CURRENT_LIST_DIR}/embedded_vocabulary.S.in)
set(PP_VOCABULARY_ASM)

# pp_embed_vocabulary(<file> <sha256> <symbol>): refuses to configure unless
# <file> has the SHA-256 <sha256>, then assembles it into the library between
# the hidden symbols <symbol>_begin and <symbol>_end (the C++ side declares
# them extern "C" const char[]). Appends the assembly file to PP_VOCABULARY_ASM.
function(pp_embed_vocabulary file sha256 symbol)
  file(SHA256 ${file} actual_sha256)
  if(NOT actual_sha256 STREQUAL sha256)
    message(FATAL_ERROR "${file} has SHA-256 ${actual_sha256}, expected ${sha256}")
  endif()
  set(PP_EMBEDDED_FILE ${file})
  set(PP_EMBEDDED_SYMBOL ${symbol})
  set(asm ${CMAKE_CURRENT_BINARY_DIR}/${symbol}.S)
  configure_file(${PP_EMBEDDED_VOCABULARY_TEMPLATE} ${asm} @ONLY)
  set_source_files_properties(${asm} PROPERTIES OBJECT_DEPENDS ${file})
  set(PP_VOCABULARY_ASM ${PP_VOCABULARY_ASM} ${asm} PARENT_SCOPE)
endfunction()

pp_embed_vocabulary(${CMAKE_CURRENT_SOURCE_DIR}/data/o200k_base.tiktoken
                    446a9538cb6c348e3516120d7c08b09f57c36495e2acfffe59a5bf8b0cfb1a2d
                    pp_o200k_base_vocabulary)
