/* The smallest host of the installed library: built against it with
 * pkg-config or the CMake package, and run. */
#include <KovrenaFramework.h>
#include <stdio.h>

int main(void) {
    int versao = KovrenaFramework_Versao();
    printf("%d %d\n", versao, KovrenaFramework_Version());
    /* Never written: a literal needs no cast even with -Wwrite-strings. */
    return versao == 14903 && KovrenaFramework_ArquivoSistema(NULL, "x") == 0 ? 0 : 1;
}
