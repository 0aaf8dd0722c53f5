#ifndef KOVRENA_SIFEN_DE_H
#define KOVRENA_SIFEN_DE_H

#include <stddef.h>
#include <stdint.h>

#include <string>

class ControleContingencia;
class ControleSequencial;
class DocumentoJSON;
class DocumentoXML;
class info_serie;
class LayoutIntegracionKovrena;
struct ItemDatosItem;
struct ItemDatosTipoPagoContado;

// Builder of one Paraguayan electronic document (DE): its identification
// record, CDC and result. Used on the emitting thread only; no lock.
class DE {
public:
    DE();
    ~DE();
    DE(const DE&) = delete;
    DE& operator=(const DE&) = delete;

    void setControleContingencia(ControleContingencia* controle) { controleContingencia = controle; }
    void entradaDados(char* json);
    void novoDocumento() { documentoExistente = false; }
    int codigoErro();
    const char* mensagemErro();
    char* chave();
    char* UF();
    int ambiente();
    int tpEmis();
    char* dataEmissao() { return nullptr; }

    // The completed request (numbered, CDC, SIFEN XML in "/XMLBase64", QR),
    // owned by the DE; null while an error code is set. A restored document
    // (documentoExistente) is not rebuilt: only its emission type and the
    // contingency QR group go.
    DocumentoJSON* documentoDE(int incrementarSequencial);
    // Emission type 9 (once); with descartar and an input, the next
    // documentoDE builds anew.
    void modoContingencia(bool descartar);
    void processaEntrada();

    // Identification (number, CDC, security code). numeraEPreencheDadosNF gives 0
    // when the host's own identification was kept (AUTO_RELLENAR 0), 1 when
    // done, -1 when the build must stop (codErro 999, cause logged). calculaCodSeg and calculaCDC give 0, or
    // 999 (no code drawn, or a part that does not fit the CDC).
    int numeraEPreencheDadosNF(DocumentoJSON* json, int incrementarSequencial);
    int calculaCodSeg();
    int calculaCDC();
    unsigned long digitoVerificador(char* texto, unsigned long tamanho);
    // QR address into urlQrCode; in contingency also into xmlSifen. 1 only
    // when the QR element cannot be created.
    int calcula_qrcode(DocumentoJSON* json);
    // Unsigned SIFEN XML (rDE) of the completed request into xmlSifen. A run
    // that stores no XML leaves a code set (a writer refusal is 999, or the
    // code of the group at fault) and xmlSifen null.
    void converteXMLSifen();

    // Pre-validation of the request (codes in codigosRetornoErro).
    bool verificaGruposPresentes_v150(LayoutIntegracionKovrena* layout);
    bool ValidaDescAuxiliares_v150(LayoutIntegracionKovrena* layout);
    bool ValidaRegras_v150(LayoutIntegracionKovrena* layout);
    // What the DE says of itself holds together: IVA rates SIFEN takes
    // (ERRO_TASA_IVA), each item's values from its price, quantity and rate
    // (ERRO_ITEM_INCOERENTE), the totals from the items (ERRO_TOTAIS), the
    // payments and the groups its kind of document needs (ERRO_PAGO_GRUPOS).
    // Needs the presence flags; the key, value and rule in mensagemCausa.
    bool ValidaCoerencia_v150(LayoutIntegracionKovrena* layout);
    // The issuer's RUC check digit, from the request or the company, and a
    // self-invoice's receiver: ERRO_REGRA_SIFEN with the cause.
    bool ValidaEmisor_v150();
    // The checks above (and the layout version) on the request as received,
    // before anything is filled in or numbered: false with the code set.
    bool prevalidaRequisicao();
    // The DE element of xmlSifen against the built-in SIFEN v150 schema: 0,
    // or ERRO_ESQUEMA with the element, the request key when one holds its
    // value, and the rule in mensagemCausa.
    int validaEsquemaSifen();
    // A rule SIFEN applies to what the request says (dates, RUC, receiver,
    // series, exchange rate, associated documents): the key, its value and
    // the rule in mensagemCausa.
    static const int ERRO_REGRA_SIFEN = 989;
    static const int ERRO_TOTAIS = 991;
    static const int ERRO_TASA_IVA = 992;
    static const int ERRO_ESQUEMA = 994;
    static const int ERRO_ITEM_INCOERENTE = 995;
    static const int ERRO_PAGO_GRUPOS = 996;
    void validacaoGruposCondPago(ItemDatosTipoPagoContado* registro);
    void validacaoGruposItens(ItemDatosItem* item);
    // Test seam: called at the start of each check (it may throw).
    static void (*ganchoValidacao)();

    // Indices of gruposPresentes, named after the XML group each decides.
    enum GrupoPresente {
        gOpeCom, gRespDE, gCamFE, gCompPub, gCamAE, gCamNCDE, gCamNRE, gCamCond, gPagTarCD, gPagCheq,
        gPagCred, gValorItem, gCamIVA, gRasMerc, gCamEsp, gVehNuevo, gGrupEner, gGrupSeg, gGrupSup, gGrupAdi,
        gTransp, gCamSal, gCamEnt, gVehTras, gCamTrans, gTotSub, gCamGen, gCamCarg, QTD_GRUPOS_PRESENTES
    };

    // NF-e pre-check of xmlVerificacao: 0, the rejection code of the first
    // rule broken, or 999 for a missing element.
    int verificaPreenchimento();

    // Not called by the system.
    void retornoDados(char* texto);
    bool retornoRecebido() { return dadosRetorno != nullptr; }
    int identificaVersao(DocumentoJSON*) { return 0; }
    int identificaDocumento(DocumentoJSON* documento) { return documento ? 1 : 0; }

    char chaveDE[50];
    char cdc[50];
    char dvCdc[2];
    char uf[3];
    char rucEmisor[15];
    int64_t rucEmisorNumero;
    char numTimbrado[12];
    char codEstablecimiento[4];
    char codPuntoExpedicion[5];
    char tipoDocumento[5];
    char numDocumento[10];
    char tipoContribuyente[2];
    char dvEmisor[2];
    char fechaEmision[25];
    char codTipoEmision[2];
    // The schema allows receiver identities of up to 20 characters.
    char rucReceptor[21];
    char documentoReceptor[21];
    char urlQrCode[2048];
    char* xmlSifen;
    // Where the direct writer put the DE element ([inicio, fim)) and the
    // root's namespace declarations ([nsInicio, nsFim)) in xmlSifen. Valid
    // only while texto is xmlSifen and its length is tamanho; any other text
    // goes through the parse.
    struct FaixaDE {
        const char* texto = nullptr;
        size_t tamanho = 0, nsInicio = 0, nsFim = 0, inicio = 0, fim = 0;
    };
    FaixaDE faixaDE;
    char codigoSeguridad[16];
    char* dadosEntrada;
    char* dadosRetorno;
    unsigned char gruposPresentes[QTD_GRUPOS_PRESENTES];
    int tipoEntrada;
    int codErro;
    bool documentoExistente;
    DocumentoXML* xmlVerificacao;
    DocumentoJSON* documentoSaida;
    info_serie* infoSerie;
    ControleContingencia* controleContingencia;
    ControleSequencial* controleSequencial;
    int64_t numeroDocumento;
    char serieDocumento[3];
    int tipoEmision;
    DocumentoJSON* documentoEntrada;
    bool registroSerie;

    // The number taken at hand-out is held until the build confirms it.
    bool numeroReservado;

    // What mensagemErro gives for codErro when the build named the cause of
    // its refusal ("" when the table's text stands).
    std::string mensagemCausa;

private:
    void inicializaListaDescricaoErros() {}
    // Code 999 with the cause, in Spanish, for the host and the log alike.
    int recusa(const std::string& mensagem);
    DocumentoJSON* reenvio();
    DocumentoJSON* falhaConstrucao(int codigo, const char* causa, const char* mensagem = nullptr);
    void devolveNumero();
};

// Document-number checks of the pre-check: the NF-e builder's rules.
int valida_cnpjDE(char* cnpj);
int valida_cpfDE(char* cpf);
int valida_ieDE(char* ie, char* uf);

// Element text as Canonical XML escapes it (& < > CR), appended to destino.
void escapaTextoCanonico(std::string& destino, const char* v, size_t n);

// text when null or non-empty; null when empty.
char* preenchidoDE(char* texto);

class Empresa;
// Minutes east of UTC at which the company's DEs are dated (its HusoFech;
// Paraguay's -03:00 when it has none readable).
int minutosFusoEmisor(const Empresa* empresa);

// The setting holding the consultation address that the QR codes of a
// company's DEs name: the test address for environment 2, production
// otherwise. Receipts print the same address.
const char* chaveEnderecoQRCodeDE(int ambienteEmpresa);


#endif
