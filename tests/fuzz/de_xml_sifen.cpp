// Any text as a Paraguayan request, through the request reader and the SIFEN
// XML writer: either a code and no XML, or a canonical rDE that parses back,
// whose DE carries the CDC as its Id; the same, byte for byte, as the
// canonical text of the libxml2 tree the writer can build instead. The QR
// step on that text (normal and contingency) gives the same address and XML
// as when it parses the text. The check run before numbering refuses
// nothing the writer takes.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include <libxml/parser.h>
#include <libxml/tree.h>

#include "config/configura.h"
#include "config/empresa.h"
#include "config/estado.h"
#include "foundation/arquivos.h"
#include "foundation/documento_json.h"
#include "fuzz_suporte.h"
#include "nfe/nfce.h"
#include "sifen/de.h"
#include "sifen/de_xml_sifen.h"

namespace {

void escreve(const std::string& caminho, const char* texto) {
    FILE* f = fopen(caminho.c_str(), "wb");
    if (!f) return;
    fputs(texto, f);
    fclose(f);
}

// Code tables with the codes the seeds use, written once into the base
// directory of the fuzzing environment.
void preparaTabelas() {
    static bool feito = false;
    if (feito) return;
    feito = true;
    std::string base = diretorio_base_padrao();
    escreve(base + "TabelaCodigosDescricoes.json",
            R"J([{"DsaTipo":33,"DsaCodigo":"1","DsaCodAuxiliar":"","DsaDescricao":"Normal"},
                {"DsaTipo":25,"DsaCodigo":"1","DsaCodAuxiliar":"","DsaDescricao":"Factura electrónica"},
                {"DsaTipo":25,"DsaCodigo":"5","DsaCodAuxiliar":"","DsaDescricao":"Nota de crédito electrónica"},
                {"DsaTipo":23,"DsaCodigo":"1","DsaCodAuxiliar":"","DsaDescricao":"Venta de mercadería"},
                {"DsaTipo":24,"DsaCodigo":"1","DsaCodAuxiliar":"","DsaDescricao":"IVA"},
                {"DsaTipo":27,"DsaCodigo":"2","DsaCodAuxiliar":"","DsaDescricao":"Persona Jurídica"},
                {"DsaTipo":20,"DsaCodigo":"2","DsaCodAuxiliar":"","DsaDescricao":"no contribuyente"},
                {"DsaTipo":36,"DsaCodigo":"2","DsaCodAuxiliar":"","DsaDescricao":"B2C"},
                {"DsaTipo":17,"DsaCodigo":"1","DsaCodAuxiliar":"","DsaDescricao":"Cédula paraguaya"},
                {"DsaTipo":26,"DsaCodigo":"1","DsaCodAuxiliar":"","DsaDescricao":"Operación presencial"},
                {"DsaTipo":15,"DsaCodigo":"1","DsaCodAuxiliar":"","DsaDescricao":"Contado"},
                {"DsaTipo":15,"DsaCodigo":"2","DsaCodAuxiliar":"","DsaDescricao":"Crédito"},
                {"DsaTipo":43,"DsaCodigo":"2","DsaCodAuxiliar":"","DsaDescricao":"Cuota"},
                {"DsaTipo":42,"DsaCodigo":"1","DsaCodAuxiliar":"","DsaDescricao":"Global"},
                {"DsaTipo":14,"DsaCodigo":"3","DsaCodAuxiliar":"","DsaDescricao":"Tarjeta de crédito"},
                {"DsaTipo":13,"DsaCodigo":"1","DsaCodAuxiliar":"","DsaDescricao":"Visa"},
                {"DsaTipo":12,"DsaCodigo":"1","DsaCodAuxiliar":"","DsaDescricao":"POS"},
                {"DsaTipo":8,"DsaCodigo":"3","DsaCodAuxiliar":"","DsaDescricao":"Exento"},
                {"DsaTipo":8,"DsaCodigo":"4","DsaCodAuxiliar":"","DsaDescricao":"Gravado parcial (Grav- Exento)"},
                {"DsaTipo":14,"DsaCodigo":"1","DsaCodAuxiliar":"","DsaDescricao":"Efectivo"},
                {"DsaTipo":14,"DsaCodigo":"2","DsaCodAuxiliar":"","DsaDescricao":"Cheque"},
                {"DsaTipo":11,"DsaCodigo":"2","DsaCodAuxiliar":"","DsaDescricao":"Devolución"},
                {"DsaTipo":1,"DsaCodigo":"2","DsaCodAuxiliar":"","DsaDescricao":"Impreso"},
                {"DsaTipo":2,"DsaCodigo":"1","DsaCodAuxiliar":"","DsaDescricao":"Factura"},
                {"DsaTipo":40,"DsaCodigo":"77","DsaCodAuxiliar":"UNI","DsaDescricao":"UNI"},
                {"DsaTipo":8,"DsaCodigo":"1","DsaCodAuxiliar":"","DsaDescricao":"Gravado IVA"}])J");
    escreve(base + "TabelaMonedas.json", R"J([{"MdaCodigo":"PYG","MdaDescricao":"Guarani","MdaSequencial":1},
                                              {"MdaCodigo":"USD","MdaDescricao":"US Dollar","MdaSequencial":2}])J");
    escreve(base + "TabelaPaises.json", R"J([{"PaisCodigo":"PRY","PaisDescricao":"Paraguay"}])J");
    escreve(base + "TabelaDepartamentos.json", R"J([{"DepCodigo":1,"DepDescricao":"CAPITAL"}])J");
    escreve(base + "TabelaDistritos.json", R"J([{"DisCodigo":1,"DisDescricao":"ASUNCION (DISTRITO)"}])J");
    escreve(base + "TabelaCiudades.json", R"J([{"CidCodigo":1,"CidDescricao":"ASUNCION (DISTRITO)"}])J");
}

int fixo(unsigned char* destino, int quantidade) {
    for (int i = 0; i < quantidade; i++) destino[i] = (unsigned char)(0x11 * (i + 1));
    return 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* dados, size_t tamanho) {
    std::string texto = comoTexto(dados, tamanho);
    if (!DocumentoJSON::aninhamentoAceitavel(texto.c_str())) return 0;
    preparaTabelas();
    static bool iniciado = false;
    if (!iniciado) {
        iniciado = true;
        geral.inicializa();
        geral.configuracao->GravaParametro("AUTO_INCREMENTO", "0");
    }
    nfceBytesAleatorios = fixo;
    static Empresa empresa;
    snprintf(empresa.COD_ESTABLECIMIENTO, sizeof(empresa.COD_ESTABLECIMIENTO), "1");
    snprintf(empresa.NUM_RUC_DV, sizeof(empresa.NUM_RUC_DV), "7");
    snprintf(empresa.COD_SISTEMA_FACTURACION, sizeof(empresa.COD_SISTEMA_FACTURACION), "1");
    snprintf(empresa.LST_ATIVIDADES_ECONOMICAS, sizeof(empresa.LST_ATIVIDADES_ECONOMICAS), "46510#Comercio;62010#Software");
    empresa.AMBIENTE = 2;
    snprintf(empresa.CSCSEFAZ, sizeof(empresa.CSCSEFAZ), "ABCD0000000000000000000000000000");
    empresa.IDTOKENCSCSEFAZ = 1;
    geral.empresa = &empresa;
    // The check the build runs before a number is taken, on the request as
    // received: what it refuses, the writer refuses on the completed one.
    bool aceitaAntes = true;
    {
        DE antes;
        antes.documentoSaida = new DocumentoJSON(texto.c_str());
        aceitaAntes = antes.prevalidaRequisicao();
        EXIGE(antes.xmlSifen == nullptr && antes.infoSerie == nullptr);
    }
    {
        DE de;
        de.documentoSaida = new DocumentoJSON(texto.c_str());
        bool identificado = de.numeraEPreencheDadosNF(de.documentoSaida, 1) == 1 && de.calculaCDC() == 0;
        if (!identificado) {
            // The writer is reached all the same, with a record as the
            // identification leaves it.
            snprintf(de.cdc, sizeof(de.cdc), "01800695637001001000004512024050611234567892");
            snprintf(de.dvCdc, sizeof(de.dvCdc), "2");
            snprintf(de.codigoSeguridad, sizeof(de.codigoSeguridad), "123456789");
            snprintf(de.dvEmisor, sizeof(de.dvEmisor), "7");
            snprintf(de.fechaEmision, sizeof(de.fechaEmision), "2024-05-06T10:11:12");
            de.rucEmisorNumero = 80069563;
            de.codErro = 0;
        }
        de.xmlSifen = strdup("<rDE>anterior</rDE>");
        // The same build through the libxml2 tree first: the direct text
        // must be its canonical text byte for byte, and refuse what it refuses.
        int codigoAntes = de.codErro;
        escritaXMLSifenPorArvore = true;
        de.converteXMLSifen();
        escritaXMLSifenPorArvore = false;
        int codigoArvore = de.codigoErro();
        std::string arvore = de.xmlSifen ? de.xmlSifen : "";
        de.codErro = codigoAntes;
        de.converteXMLSifen();
        EXIGE(de.codigoErro() == codigoArvore);
        EXIGE(arvore == (de.xmlSifen ? de.xmlSifen : ""));
        EXIGE(aceitaAntes || de.codigoErro() != 0);
        if (de.codigoErro() != 0) {
            EXIGE(de.xmlSifen == nullptr);
        } else {
            EXIGE(de.xmlSifen != nullptr);
            std::string xml = de.xmlSifen;
            xmlDocPtr doc = xmlReadMemory(xml.data(), (int)xml.size(), "de.xml", nullptr,
                                          XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
            EXIGE(doc != nullptr);
            xmlNodePtr raiz = xmlDocGetRootElement(doc);
            EXIGE(raiz && strcmp((const char*)raiz->name, "rDE") == 0);
            xmlFreeDoc(doc);
            EXIGE(xml.find(std::string("<DE Id=\"") + de.cdc + "\">") != std::string::npos);
            EXIGE(de.faixaDE.texto == de.xmlSifen);
            DE::FaixaDE faixa = de.faixaDE;
            int tipo = de.tipoEmision;
            for (int t : {tipo, 9}) {
                std::string resultado[2], endereco[2];
                int r[2];
                for (int parse = 0; parse < 2; parse++) {
                    free(de.xmlSifen);
                    de.xmlSifen = strdup(xml.c_str());
                    de.faixaDE = DE::FaixaDE();
                    if (!parse) {
                        de.faixaDE = faixa;
                        de.faixaDE.texto = de.xmlSifen;
                    }
                    de.tipoEmision = t;
                    de.urlQrCode[0] = '\0';
                    r[parse] = de.calcula_qrcode(de.documentoSaida);
                    endereco[parse] = de.urlQrCode;
                    resultado[parse] = de.xmlSifen ? de.xmlSifen : "";
                }
                EXIGE(r[0] == r[1]);
                EXIGE(endereco[0] == endereco[1]);
                EXIGE(resultado[0] == resultado[1]);
            }
        }
    }
    geral.empresa = nullptr;
    return 0;
}
