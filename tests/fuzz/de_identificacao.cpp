// Any text as a Paraguayan request: the identification either stops the
// build with 999 and no CDC, or gives a 44-digit CDC whose last digit checks;
// the QR address, when made, fits its member.
#include <ctype.h>
#include <string.h>

#include <string>

#include "config/empresa.h"
#include "config/estado.h"
#include "foundation/digitos.h"
#include "foundation/documento_json.h"
#include "fuzz_suporte.h"
#include "sifen/de.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* dados, size_t tamanho) {
    std::string texto = comoTexto(dados, tamanho);
    static Empresa empresa;
    snprintf(empresa.COD_ESTABLECIMIENTO, sizeof(empresa.COD_ESTABLECIMIENTO), "1");
    snprintf(empresa.NUM_RUC_DV, sizeof(empresa.NUM_RUC_DV), "7");
    snprintf(empresa.CSCSEFAZ, sizeof(empresa.CSCSEFAZ), "ABCD0000000000000000000000000000");
    empresa.IDTOKENCSCSEFAZ = 1;
    empresa.AMBIENTE = 2;
    geral.empresa = &empresa;
    {
        DE de;
        DocumentoJSON json(texto.c_str());
        // documentoExistente stays true: no number is taken from the series.
        int r = de.numeraEPreencheDadosNF(&json, 1);
        if (r == 1) {
            int c = de.calculaCDC();
            if (c == 0) {
                EXIGE(strlen(de.cdc) == 44);
                for (int i = 0; i < 44; i++) EXIGE(isdigit((unsigned char)de.cdc[i]));
                std::string base(de.cdc, 43);
                EXIGE(CalcularModulo11(base.c_str(), 11) == de.cdc[43] - '0');
                de.xmlSifen = strdup((std::string("<rDE><DE Id=\"") + de.cdc + "\"/></rDE>").c_str());
                de.tipoEmision = (tamanho > 0 && (dados[0] & 1)) ? 9 : 1;
                de.calcula_qrcode(&json);
                EXIGE(strlen(de.urlQrCode) < sizeof(de.urlQrCode));
            } else {
                EXIGE(c == 999 && de.cdc[0] == '\0');
            }
        } else if (r == -1) {
            EXIGE(de.codErro == 999);
        }
    }
    geral.empresa = nullptr;
    return 0;
}
