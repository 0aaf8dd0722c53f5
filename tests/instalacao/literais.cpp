// A C++ host passes string literals straight to the library: compiled with
// -Wwrite-strings -Werror, every text argument the library only reads must
// be const in the header.
#include "KovrenaFramework.h"

// Compiling is the real test here: a parameter declared as plain char* would refuse its literal
// and break the build. Each result is added to n so that every call is an expression whose value
// is used.
int main() {
    int n = 0;
    // Calls that return a pointer are compared with nullptr, so they add 0 or 1 to the sum.
    n += KovrenaFramework_EmiteDocumento("<NFe/>", "<ParametrosAdicionais/>") != nullptr;
    n += KovrenaFramework_Emitir("{}", "{}") != nullptr;
    n += KovrenaFramework_EmiteDocumentoJSON("{}", "{}") != nullptr;
    n += KovrenaFramework_EmiteContingencia("<NFe/>") != nullptr;
    n += KovrenaFramework_ImprimeDocumento("");
    n += KovrenaFramework_ImprimeDocumentoEx("", "<ParametrosAdicionais/>");
    n += KovrenaFramework_ImprimirDE("");
    n += KovrenaFramework_ImprimeTexto("texto");
    n += KovrenaFramework_Configura("LOG_NIVEL", "2");
    n += KovrenaFramework_Configurar("LOG_NIVEL", "2");
    n += KovrenaFramework_ConfiguraDados("dados");
    n += KovrenaFramework_ConfiguraDiretorio("/tmp/kovrena/");
    n += KovrenaFramework_ConfigurarDirectorio("/tmp/kovrena/");
    n += KovrenaFramework_ConfiguraKovrena("12345678000195", "chave", "parceiro");
    n += KovrenaFramework_ConfigurarKovrena("80012345", "1", "clave", "partner");
    n += KovrenaFramework_ConfiguraSAT("codigo", "12345678000195", "assinatura");
    n += KovrenaFramework_ConfiguraMFE("codigo", "12345678000195", "assinatura");
    // The numbers go by value, so only the text arguments put the header's const to the test.
    n += KovrenaFramework_InsereParametrosEmissao(35, 1, "CSC", 0, "https://qr", "https://chave");
    n += KovrenaFramework_ObtemUltimoSequencialDFe("12345678000195", 2, "NFCe", 1);
    n += KovrenaFramework_DefineSequencialDFe("12345678000195", 2, "NFCe", 1, 10);
    n += KovrenaFramework_ArquivoSistema("$BASEDIR/arquivo.txt", "conteudo");
    // The exit status comes from the sum of unlike results, so it is no verdict on the calls.
    return n;
}
