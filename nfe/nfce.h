#ifndef KOVRENA_NFE_NFCE_H
#define KOVRENA_NFE_NFCE_H

#include <libxml/tree.h>

#include <string>

class ControleContingencia;
class createxml;
class ControleSequencial;
class DocumentoXML;
class Empresa;
class info_serie;

// Rejection codes of the tax authority and the builder's own, with their
// texts; ascending, closed by {0, ""}.
struct erro_xml_nfce {
    int codigo;
    const char* mensagem;
};
extern const erro_xml_nfce erros_xml_nfce[];
// The table's message of a code; "" when the table has none.
const char* mensagemTabelaNFCe(int codigo);

// Layouts the builder builds: row 0 is "not built".
struct documento_nfce_suportado {
    int identificador;
    int versao;
    const char* esquema;
};
extern const documento_nfce_suportado lista_documentos[2];

// Random bytes behind the cNF: RAND_bytes, replaceable by tests (1 success).
extern int (*nfceBytesAleatorios)(unsigned char* destino, int quantidade);

// Case of the hexadecimal SHA-1 of the v2 QR code: the layout takes either.
extern const char* const FORMATO_HEX_QRCODE;

int valida_cnpj(char* cnpj);
int valida_cpf(char* cpf);
int valida_ie(char* ie, char* uf);
// The NF-e item sums against the document's totals: 0 or a rejection code;
// *motivo (when given) names the total that differs, its value and the sum.
unsigned int verificaTotaisNFe(xmlDocPtr doc, std::string* motivo = nullptr);
char* preenchido(char* texto);

// The NF-e/NFC-e builder: keeps one input, classifies it and, on request,
// fills, numbers, keys, checks and finishes one NF-e (model 55) or NFC-e
// (model 65) of layout 4.00. Caller's thread only; no locks of its own
// besides those of its sequence controller.
class NFCe {
public:
    explicit NFCe(int tipo);
    ~NFCe();
    NFCe(const NFCe&) = delete;
    NFCe& operator=(const NFCe&) = delete;

    void setControleContingencia(ControleContingencia* controle) { controleContingencia = controle; }
    void entradaDados(char* xml);
    // The same as entradaDados(documento->dados()), taking documento's text
    // and tree instead of parsing the text again (documento is left empty).
    void entradaDados(DocumentoXML* documento);
    // As entradaDados of the tree's text, the tree taken instead of parsed
    // (see DocumentoXML::adotaArvore, and its comoLeitura); false, input
    // unchanged, when refused.
    bool entradaConvertida(xmlDocPtr arvore, bool comoLeitura = false);
    void processaEntrada();

    DocumentoXML* documentoNFCe(int incrementarSequencial);
    DocumentoXML* documentoSAT();
    DocumentoXML* documentoMFE();
    DocumentoXML* documento();
    char* documentoDados();
    void retornoDados(char* texto);
    bool retornoRecebido() const { return dadosRetorno != nullptr; }

    char* chave();
    char* UF();
    char* CNPJ();
    int ambiente();
    int tpEmis();
    char* dataEmissao();
    void novoDocumento() { comoRecebido = false; }
    void modoContingencia(bool descartar);
    int codigoErro();
    const char* mensagemErro();

    int identificaVersao(DocumentoXML* documento);
    int identificaDocumento(DocumentoXML* documento);

    // Pipeline steps.
    // Reserves the document's number (unless the host gave it) and fills
    // the identification with it.
    int numeraEPreencheDadosNF(DocumentoXML* documento, int incrementarSequencial);
    char* calcula_chave(DocumentoXML* documento);
    char* calcula_cnf(DocumentoXML* documento);
    static int digitoVerificador(const char* texto, unsigned long tamanho);
    bool calcula_qrcode2(DocumentoXML* documento);
    bool calcula_qrcode3(DocumentoXML* documento);
    unsigned int verificaPreenchimento();

    // CF-e of the SAT and MFE devices, both ways (conversao_cfe.cpp). The sale
    // inputs are heap texts the caller frees, NULL when nothing was built
    // (codigoErro and mensagemErro say why: an input the NF-e route refuses
    // is refused here with the same code and text).
    char* converteNFCeSAT();
    char* converteNFCeMFE();
    void converteCFeSATNFCe();

    // The service's input layout (root Envio) into NF-e 4.00, handed back
    // as the builder's new input; and the copy rule the converters share.
    // With the current company (a caller inside the emission), or with the
    // company given (NULL: none).
    void converteKovrenaNFCe();
    void converteKovrenaNFCe(const Empresa* empresa);
    static int PesquisaNodeXmlAdicionaElementoXml(xmlNodePtr origem, const char* nomeOrigem, createxml* x,
                                                  const char* nomeDestino, bool padraoVazio, const char* textoVazio,
                                                  bool padraoAusente, const char* textoAusente);

    // Tax steps (nfe/tributos_rtc.cpp, nfe/tributos_ibpt.cpp). The
    // calculator call answers true when it failed (code 996, message set).
    bool calcularTributosRTCXML(DocumentoXML* documento);
    int aplicaTributosIBPTXML(DocumentoXML* documento);

    // Fields the document classes read.
    unsigned long numeroDocumento;
    char serieDocumento[4];
    int modelo;
    int tipoEmissao;
    int tipoEmissaoCarregado;   // as loaded
    DocumentoXML* documentoEntrada;
    bool numeroGravado;

    DocumentoXML* saida() { return documentoSaida; }
    int tipoEntradaDados() const { return tipoEntrada; }

private:
    // The reserved number goes back while it is still the series' last.
    void devolveNumero();
    DocumentoXML* falha(int codigo);
    // The message of a refusal: the table's text for the code, then what is
    // wrong and what to fix (field, rule, value), cut at whole characters.
    // regra answers the code, for the checks that return it.
    unsigned int regra(unsigned int codigo, const std::string& motivo);
    // A refusal before the document leaves: logged as the reply tells it.
    DocumentoXML* recusa(int codigo, const std::string& motivo);
    char* entradaCFe(bool mfe);
    void gravaHashCSRT(DocumentoXML* documento);
    bool escreveQRCode(xmlDocPtr doc, const std::string& texto, const char* urlChave);

    char chaveBuffer[50];
    char UFbuffer[3];
    char CNPJbuffer[15];
    char* dadosEntrada;
    char* dadosRetorno;
    int tipoEntrada;
    int indiceDocumento;
    int codErro;
    char textoErro[1000];
    bool comoRecebido;
    // The number is the host's own (AUTO_INCREMENTA 0): once built, the
    // series' counter moves past it.
    bool numeroDoHospedeiro = false;
    // What the conversion of the input could not convert (0: nothing); the
    // build refuses with it before it takes a number.
    int codigoRecusaEntrada;
    std::string motivoRecusaEntrada;
    // The issuer's offset from the Envio's fusoHorario ("" when it gave
    // none): the times the build stamps are written in it.
    std::string fusoEmissor;
    // Minutes of the offset the build stamps its times in: fusoEmissor,
    // else the document's state (cUF), else the machine's.
    int minutosFusoEmissao(xmlNodePtr ide);
    DocumentoXML* documentoSaida;
    info_serie* infoSerie;
    bool numeroReservado;   // infoSerie came from a reservation not yet confirmed
    bool semNumero;         // automatic numbering on and the controller refused
    // The input's text (a heap copy, taken over) once documentoEntrada holds
    // it: the flags of a new input, then its classification.
    void assumeEntrada(char* copia);

    // tpAmb and tpEmis of a built input, read from the output it copies, so
    // its deferred tree is not parsed for them; -1 when not known.
    int ambienteConstruido;
    int tpEmisConstruido;
    ControleContingencia* controleContingencia;
    ControleSequencial* controleSequencial;
};

// Tree helpers shared by the steps: local names, no XPath.
namespace nfe_xml {
// First element named nome inside grupo (depth first, document order),
// never the group itself nor anything after it.
xmlNodePtr filho(xmlNodePtr grupo, const char* nome);
// The first element named nome in the whole document.
xmlNodePtr procura(xmlDocPtr doc, const char* nome);
// The group nome where the layout puts it: a child of infNFe, or of its
// total for "ICMSTot" and "ISSQNtot", or of infNFeSupl for "qrCode". Names
// the layout uses nowhere else, found without walking the items. In a
// document not rooted at NFe or infNFe, the first one anywhere (procura).
xmlNodePtr grupoNFe(xmlDocPtr doc, const char* nome);
std::string texto(xmlNodePtr nodo);
bool temTexto(xmlNodePtr nodo);
// Replaces the content by the text, taken literally (never as references).
void defineTexto(xmlNodePtr nodo, const char* texto);
xmlNodePtr anexa(xmlNodePtr pai, const char* nome, const char* texto);
// Inserted right after depois, or appended to pai when depois is NULL.
xmlNodePtr insereApos(xmlNodePtr pai, xmlNodePtr depois, const char* nome, const char* texto);
// Local date and time "AAAA-MM-DDThh:mm:ss±hh:mm" with the zone's real sign.
std::string carimboDataHora();
// The current time at an offset from UTC (minutes, west negative), in the
// same form.
std::string carimboDataHora(int minutos);
// The offset of a text "±hh:mm" in minutes; false when it is not one.
bool minutosDoFuso(const std::string& fuso, int* minutos);
// The legal offset of a Brazilian state (IBGE code, two digits): -03:00,
// -04:00 for RO, AM, RR, MS and MT, -05:00 for AC; the machine's own for a
// code that is no state (*conhecido false).
int minutosFusoUF(const std::string& cUF, bool* conhecido);
// carimboDataHora at the state's offset.
std::string carimboDataHoraUF(const std::string& cUF);
// Debug copy in "$BASEDIR/debug": owner-only, rewritten in place (no sync).
void gravaCopiaDepuracao(const char* nomeArquivo, const char* texto);
// The built NF-e tree against the built-in schema, checked in place. An
// unsigned build gets the empty signature skeleton for the check only (the
// service signs). *erro: the validator's first message, without the
// layout's namespace.
bool esquemaAceito(xmlDocPtr doc, const char* esquema, bool semAssinatura, std::string* erro);
}  // namespace nfe_xml

#endif
