// The shared library is the whole internal archive; its only exports are the
// KovrenaFramework_* functions (everything else is built with hidden visibility).
