#ifndef KOVRENA_FOUNDATION_DOCUMENTO_JSON_H
#define KOVRENA_FOUNDATION_DOCUMENTO_JSON_H

#include <nlohmann/json.hpp>

// One JSON document held as its text and as a parsed value, with slash
// path queries ("/EnvioPY/IdDocumento/NumDocumento", rules in json_xml.h).
// Texts returned by jpath, nome(), dados() and dadosBase64() belong to the
// object; jpath results live in a ring of five slots, so five results of one
// object stay valid together. The value keeps object members sorted by name,
// so every text made from it lists them in that order. One thread at a time.
class DocumentoJSON {
public:
    DocumentoJSON();
    explicit DocumentoJSON(const char* texto);
    ~DocumentoJSON();
    DocumentoJSON(const DocumentoJSON&) = delete;
    DocumentoJSON& operator=(const DocumentoJSON&) = delete;

    // 1 loaded; 0 for a null text, a text that does not begin with '[' or
    // '{', or one that does not parse (the value then stays as it was, the
    // text is kept). An empty array is accepted but leaves the value as it was.
    int carregaDocumento(const char* texto);
    int carregaDocumentoBase64(const char* texto);
    // Whether a text nests no deeper than a document may (checked before
    // parsing, as the parse and the value's destruction recurse per level).
    static bool aninhamentoAceitavel(const char* texto);

    void nome(const char* texto);
    char* nome() { return nomeDoc; }
    void setNumeroDocumentoOrigem(unsigned long numero) { numeroOrigem = numero; }
    unsigned long getNumeroDocumentoOrigem() { return numeroOrigem; }
    void setSerieDocumentoOrigem(unsigned int serie) { serieOrigem = serie; }
    unsigned int getSerieDocumentoOrigem() { return serieOrigem; }

    // Text of the member at the formatted path (quotes of a string removed),
    // held in the ring; null when absent.
    char* jpath(const char* formato, ...) __attribute__((format(printf, 2, 3)));
    // Copies of the sub-tree at the path (the last step may be an index);
    // a null value when nothing is there.
    nlohmann::json jpathNodo(const char* caminho);
    nlohmann::json jpathNodoArgs(const char* formato, ...) __attribute__((format(printf, 2, 3)));
    // Replaces or adds a member at the path; 1 done, 0 when a step is missing.
    // The text follows only after sincroniza().
    int jpathChangeAddContent(const char* caminho, const char* texto);
    int jpathChangeAddContent(const char* caminho, int numero);
    nlohmann::json jContext() { return valor; }
    // The parsed value while it is exactly the parse of dados() (nothing
    // changed since the load), else NULL: a sender writes the document from
    // it instead of parsing the text once more.
    const nlohmann::json* valorDoTexto() const { return valorIgualTexto ? &valor : nullptr; }
    // The value itself, for readers that must not pay for a copy.
    const nlohmann::json& valorJSON() const { return valor; }
    // Brings the text in line with the value (compact, members sorted).
    void sincroniza();

    char* dados() { return texto; }
    char* dadosBase64();
    char* leDados();   // heap copy, the caller frees it
    // Sets a member of the top-level value (a null value becomes an object).
    int adicionaCampo(const char* membro, const char* texto);

private:
    char* texto;
    char* base64;
    char* nomeDoc;
    char* resultados[5];
    int posicaoAnel;
    unsigned long numeroOrigem;
    unsigned int serieOrigem;
    nlohmann::json valor;
    size_t tamanho;
    bool valorIgualTexto;
};

#endif
